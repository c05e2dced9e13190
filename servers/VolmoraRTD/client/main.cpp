// volmora-rtd: live parameter values from VolmoraRTD on the command line (rtd_client.h).
#include <cstdio>
#include <string>
#include <vector>

#include "servers/VolmoraRTD/client/rtd_client.h"
#include "appbase/program_start/program_start.h"
#include "appbase/server_client/client_support.h"

// Gives StartProgram the first say and ends with its code unless that is kGoOn. Otherwise Run gets
// the arguments after the program's name, writes values to stdout and errors to stderr, and its
// result becomes the exit status.
int main(int argc, char** argv) {
  const vapp::ProgramUse use{"volmora-rtd",
                             "live parameter values of the real-time-data server VolmoraRTD on the command line.",
                             vrtdclient::kUsage};
  if (int end = vapp::StartProgram(use, argc, argv); end != vapp::kGoOn) return end;
  std::vector<std::string> args(argv + 1, argv + argc);
  return vrtdclient::Run(vclient::ProgramPath(argv[0]), args, stdout, stderr);
}
