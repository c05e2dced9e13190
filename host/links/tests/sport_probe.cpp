// A program that opens a port as its first library call in a fresh process, for the ports'
// tests of a library that cannot be loaded:
//   sport_probe <link>
// Prints "sport <result> <Verror text>" of a Sport, then "vport <result> <Verror text>" of a
// Vport. Exit status 0.
#include <cstdio>

#include "host/links/sport.h"

using namespace vcommon;

using namespace vhost;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char text[kVTextMax + 1] = "";
  Sport sport;
  int h = sport._internal_vopen(argv[1]);
  sport.Verror(text);
  std::printf("sport %d %s\n", h, text);
  Vport vport;
  h = vport._internal_vopen(argv[1]);
  vport.Verror(text);
  std::printf("vport %d %s\n", h, text);
  return 0;
}
