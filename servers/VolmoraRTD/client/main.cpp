// volmora-rtd: live parameter values from VolmoraRTD on the command line (rtd_client.h).
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "servers/VolmoraRTD/client/rtd_client.h"

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  std::vector<std::string> args(argv + 1, argv + argc);
  return vrtdclient::Run(program, args, stdout, stderr);
}
