// A program that publishes its pool "AppData_<pid>" and waits, for the tests of the host's stop:
//   pool_owner
// It ends by a signal only.
#include <unistd.h>

#include <cstdio>

#include "common/memory/mmpool.h"

using namespace vcommon;

int main() {
  char name[32];
  std::snprintf(name, sizeof name, "AppData_%d", static_cast<int>(getpid()));
  int created = 0;
  if (MMPoolInit(4096, name, &created, nullptr) == nullptr) return 1;
  for (;;) pause();
}
