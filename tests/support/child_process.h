// Programs under test run as real child processes: started with an argument vector and an
// environment of their own, their output captured, signalled and waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Path of a program of build/bin (from VOLMORA_BIN, which the test registration sets).
std::string ProgramPath(const std::string& name);

struct RunResult {
  int status = -1;  // exit status, 128 + signal, or -1
  std::string out, err;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs the program to its end (killed after `limit`) and returns its status and output.
RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env = {},
                     std::chrono::seconds limit = std::chrono::seconds(60));
// The same with `input` as its standard input (a file, not a terminal).
RunResult RunProgramWithInput(const std::vector<std::string>& argv, const std::string& input,
                              const EnvChanges& env = {}, std::chrono::seconds limit = std::chrono::seconds(60));

class ChildProcess {
 public:
  // Standard input: /dev/null, or a file holding `input` when one is given.
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
               const std::optional<std::string>& input = std::nullopt);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Signal(int sig);
  // Waits for the end: its status (as RunResult::status), or nullopt after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Output collected so far (stdout and stderr are read into files).
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string dir_;
};

// Waits until `ready` is true or `limit` passes; returns the last result of `ready`.
template <class F>
bool WaitFor(F ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    struct timespec ts {0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return true;
}

}  // namespace testing_support
