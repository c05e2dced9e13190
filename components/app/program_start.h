// The start step of a windowed program, before its Application is made (so that --help and the
// refusals need no display): Qt's own options (-platform, -style, -display, ...) pass to Qt, the
// other arguments are judged as vapp::StartProgram judges those of a console program
// (appbase/program_start/program_start.h: --help, unknown arguments, no installation: 78), and
// the stop signals are then held, so that the Application ends its event loop on them and the
// program's objects go in order.
#pragma once

#include "appbase/program_start/program_start.h"

namespace vgui {

// vapp::kGoOn when the program goes on (make the Application next), else the status it ends with.
int StartProgram(const vapp::ProgramUse& use, int argc, char** argv);

}  // namespace vgui
