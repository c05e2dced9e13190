// Processes: the program's own path and starting other programs. Programs are started with an
// argument vector, never through a shell; a child starts with the default signal mask and
// dispositions, whatever this process has blocked.
#pragma once

#include <string>
#include <vector>

namespace vos {

// Full path of the running program (empty when the system cannot tell).
std::string ExecutablePath();

// Starts argv[0] (searched in PATH when it holds no '/') with the arguments and waits for it.
// Returns its exit status 0..255, 128 + the signal number when a signal ended it, or -errno
// when it could not be started.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace vos
