// volmora-rtd: live parameter values from VolmoraRTD on the command line (rtd_client.h).
#include <cstdio>
#include <string>
#include <vector>

#include "servers/VolmoraRTD/client/rtd_client.h"
#include "appbase/server_client/client_support.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vrtdclient::Run(vclient::ProgramPath(argv[0]), args, stdout, stderr);
}
