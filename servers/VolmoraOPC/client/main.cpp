// volmora-opc: VolmoraOPC's items on the command line (opc_client.h).
#include <cstdio>
#include <string>
#include <vector>

#include "servers/VolmoraOPC/client/opc_client.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vopcclient::Run(args, stdout, stderr);
}
