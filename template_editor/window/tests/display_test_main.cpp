// The test main of the editor's display tests: GoogleTest inside a Qt application on a virtual
// X display of this run (Xvfb), whose DISPLAY the office started by the tests inherits. Without
// the display the tests fail (DisplayError() says why); screenshots go to the build tree's folder
// unless $VOLMORA_SHOTS names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "template_editor/window/tests/display_test_env.h"
#include "tests/support/xvfb_display.h"

namespace tavrin::test {
namespace {
std::string display_error;
}
const std::string& DisplayError() { return display_error; }
}  // namespace tavrin::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("VOLMORA_SHOTS")) qputenv("VOLMORA_SHOTS", VOLMORA_TEST_SHOTS);
  // Room for the editor's window and the office's window side by side.
  // (Listing the tests needs no display.)
  std::unique_ptr<testing_support::XvfbDisplay> display;
  if (!testing::GTEST_FLAG(list_tests)) display = std::make_unique<testing_support::XvfbDisplay>(1600, 1000);
  if (display && display->Ok()) {
    ::setenv("DISPLAY", display->Name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    tavrin::test::display_error = display ? display->Error() : "no display";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int code = 0;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrin_display_tests"));
    code = RUN_ALL_TESTS();
  }
  if (display) display->Stop();
  return code;
}
