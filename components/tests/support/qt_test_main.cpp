// The test main of the Qt test programs: GoogleTest inside a Qt application that never needs a
// display (offscreen unless the environment names another platform); screenshots go to the
// build tree's folder unless $VOLMORA_SHOTS names another.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef VOLMORA_TEST_SHOTS
  if (qEnvironmentVariableIsEmpty("VOLMORA_SHOTS")) qputenv("VOLMORA_SHOTS", VOLMORA_TEST_SHOTS);
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("components_tests"));
  return RUN_ALL_TESTS();
}
