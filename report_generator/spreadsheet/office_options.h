// How the facade starts its office program: given to xOffice's constructor by the program that
// makes it, which takes them from its own arguments and settings. The facade itself reads no
// environment for its start.
#pragma once

#include <string>

namespace vsheet {

struct OfficeOptions {
  // Shows the office's windows where it can (an office built with a window toolkit, on a
  // display); otherwise, and when such a start fails, the office runs headless.
  bool visible = false;
  // How long a start may take before it is given up.
  int start_limit_ms = 240000;
  // The office program.
  std::string program = "/usr/lib/libreoffice/program/soffice.bin";
};

// The options that the operator's settings of the installation give (README, "Spreadsheets"):
// $VOLMORA_SOFFICE names another office binary, $VOLMORA_OFFICE_START_SECONDS (a positive
// number) the start limit; the defaults otherwise. For the programs, which hand them on.
OfficeOptions OperatorOfficeOptions();

}  // namespace vsheet
