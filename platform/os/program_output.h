// Running a program for what it prints: started with an argument vector (never through a shell),
// its standard output captured, and a time limit after which it is killed. For asking another
// program a question (the service manager's state of a unit, ...).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vos {

// Starts argv[0] (searched in PATH when it holds no '/') with standard input from /dev/null and
// standard output into `out` (at most `max_bytes` bytes are kept; more is read and dropped), and
// waits at most `limit_ms` for its end; a program still running then is killed. Returns its exit
// status 0..255, 128 + the signal number when a signal ended it, -ETIMEDOUT when it was killed
// for the limit, or -errno when it could not be started.
int RunProgramOutput(const std::vector<std::string>& argv, std::string* out, size_t max_bytes,
                     int limit_ms);

}  // namespace vos
