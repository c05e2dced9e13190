// volmora-opc: VolmoraOPC's items on the command line (opc_client.h).
#include <cstdio>
#include <string>
#include <vector>

#include "appbase/program_start/program_start.h"
#include "servers/VolmoraOPC/client/opc_client.h"

// Lets StartProgram act first: a result other than kGoOn becomes the exit code. Otherwise the
// arguments after the program's name go to Run, which supplies the exit code.
int main(int argc, char** argv) {
  const vapp::ProgramUse use{"volmora-opc", "a client of the item server VolmoraOPC on the command line.",
                             vopcclient::kUsage};
  if (int end = vapp::StartProgram(use, argc, argv); end != vapp::kGoOn) return end;
  std::vector<std::string> args(argv + 1, argv + argc);
  return vopcclient::Run(args, stdout, stderr);
}
