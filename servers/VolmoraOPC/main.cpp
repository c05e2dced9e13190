// VolmoraOPC: the system's parameters as items of a data-access server (opc_program.h).
#include "appbase/program_start/program_start.h"
#include "servers/VolmoraOPC/opc_program.h"

namespace {

const vapp::ProgramUse kUse{
    "VolmoraOPC",
    "the item server: the installation's parameters as items of a data-access server, started by its clients.",
    "usage: VolmoraOPC [/r | /rc | /u | /c | /daemon | /test | /detach]\n"
    "/r register the server (/rc: to start with /c), /u unregister it, /c show what it does on the console,\n"
    "/daemon serve until stopped, /test serve for 25 seconds, /detach serve detached. Without an option it\n"
    "serves its clients and ends 20 seconds after the last one; an unknown option is shown with this text\n"
    "and the server runs as without one.\n",
    nullptr};  // only the first argument counts; the server reads it

}  // namespace

int main(int argc, char** argv) {
  if (int end = vapp::StartProgram(kUse, argc, argv); end != vapp::kGoOn) return end;
  return vopcserver::ProgramMain(argc, argv);
}
