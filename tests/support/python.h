// The Python interpreter that runs the tests' stand-in peers (a fake modem, a meter): the
// system's own, which scripts/install-deps.sh installs with the modules the peers import, before
// any other python3 in PATH (a version manager's shim may take seconds to start one).
#pragma once

#include <unistd.h>

#include <string>

namespace testing_support {

// `which` finds a program in PATH (throwing when it is missing).
template <class Which>
std::string PythonProgram(Which which) {
  const char* system = "/usr/bin/python3";
  return ::access(system, X_OK) == 0 ? std::string(system) : which("python3");
}

}  // namespace testing_support
