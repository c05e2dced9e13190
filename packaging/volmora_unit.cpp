// volmora-unit: writes the service unit of an installed VolmoraHost on standard output, the same
// text that "VolmoraHost -i" writes, for the install step and the package.
//   volmora-unit PROGRAM HOME USER GROUP
#include <cstdio>

#include "host/life/host.h"
#include "host/life/my_service.h"
#include "platform/os/service_manager.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: volmora-unit PROGRAM HOME USER GROUP\n");
    return 2;
  }
  vos::UnitDescription unit;
  unit.name = "VolmoraHost";
  unit.description = vhost::kServiceDescription;
  unit.program = argv[1];
  unit.home = argv[2];
  unit.user = argv[3];
  unit.group = argv[4];
  unit.no_restart_exit = vhost::kExitAnotherInstance;
  std::fputs(vos::UnitText(unit).c_str(), stdout);
  return 0;
}
