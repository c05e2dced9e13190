// VolmoraOPC: the system's parameters as items of a data-access server (opc_program.h).
#include <string>
#include <string_view>

#include "appbase/program_start/program_start.h"
#include "servers/VolmoraOPC/opc_program.h"

namespace {

// Every argument must be one of the switches (only the first counts).
bool IsSwitch(std::string_view argument) {
  return vopcserver::ParseOption(std::string(argument).c_str()) != vopcserver::Option::kUnknown;
}

const vapp::ProgramUse kUse{
    "VolmoraOPC",
    "the item server: the installation's parameters as items of a data-access server, started by its clients.",
    "usage: VolmoraOPC [/r | /rc | /u | /c | /daemon | /test | /detach]\n"
    "/r register the server (/rc: to start with /c), /u unregister it, /c show what it does on the console,\n"
    "/daemon serve until stopped, /test serve for 25 seconds, /detach serve detached. Without an option it\n"
    "serves its clients and ends 20 seconds after the last one.\n",
    IsSwitch};

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  return vopcserver::ProgramMain(argc, argv);
}
