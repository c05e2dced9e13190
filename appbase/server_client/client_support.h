// What the data servers' client programs share: the path of the program itself and of a server
// library beside it, the registration commands (--register / --unregister [LIBRARY]), and the
// stop signals that end a client's wait.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace vclient {

// The running program's own path (from /proc/self/exe), else `argv0`.
std::string ProgramPath(const char* argv0);
// "<the program's folder>/../lib/<file>".
std::string LibraryBeside(const std::string& program, const std::string& file);

// When args[0] is --register or --unregister: registers or unregisters the library (args[1], or
// `default_library`), prints the outcome, and gives the exit status (0 done, 1 failed, 2 more
// arguments); else -1.
int RegistrationCommand(const char* name, const std::vector<std::string>& args, const std::string& default_library,
                        FILE* out, FILE* err);

// While it lives, SIGINT and SIGTERM call `on_stop` (once, on a thread of its own) instead of
// ending the program.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> on_stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t set_, old_;
  std::thread thread_;
};

}  // namespace vclient
