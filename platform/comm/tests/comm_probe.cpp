// A program that makes its first library call in a fresh process, for the loader's tests:
//   comm_probe <link> [library for the second try]
// Prints "handle <n>" or "LoadError: <text>"; with a second argument it then points the loader
// at that file and prints "second <result>" of another open. Exit 3 after a LoadError.
#include <cstdio>
#include <cstdlib>

#include "platform/comm/comm.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  try {
    std::printf("handle %d\n", Vopen(argv[1]));
    return 0;
  } catch (const vcomm::LoadError& e) {
    std::printf("LoadError: %s\n", e.what());
  }
  if (argc > 2) {
    setenv("VOLMORA_COMM_LIBRARY", argv[2], 1);
    try {
      std::printf("second %d\n", Vopen(argv[1]));
    } catch (const vcomm::LoadError& e) {
      std::printf("second LoadError: %s\n", e.what());
    }
  }
  return 3;
}
