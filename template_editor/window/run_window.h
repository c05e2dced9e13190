// The interactive run of Tavrin: the application, the Calc workbook and the main window.
#pragma once

namespace tavrin {

// Runs Tavrin's main window until the user leaves it; the program's exit code.
int RunTavrinWindow(int argc, char** argv);

}  // namespace tavrin
