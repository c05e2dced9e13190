// A second program for the port allocation's cross-process tests: allocates the port of one
// modem, given by its usage letter and port, for the installation of VOLMORA_HOME:
//   port_peer <usage letter> <port> [limit ms]
// Prints "port <result>" and, with a port, keeps it until it is killed (printing "limit" when
// the time limit's callback comes). Exit status 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

int OnLimit(void*) {
  std::printf("limit\n");
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ModemRecord modem;
  modem.ModId = 1;
  modem.UsageType = argv[1][0];
  modem.Port = std::atoi(argv[2]);
  modem.InitStr = "127.0.0.1";
  int limit = argc > 3 ? std::atoi(argv[3]) : 0;
  static int owner;
  int port = AllocPort2(&owner, &modem, limit, OnLimit, nullptr);
  std::printf("port %d\n", port);
  std::fflush(stdout);
  if (port > 0) ::sleep(60);
  return 0;
}
