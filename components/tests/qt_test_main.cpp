// The test main of the components: GoogleTest inside a Qt application that never needs a
// display (offscreen unless the environment names another platform).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("components_tests"));
  return RUN_ALL_TESTS();
}
