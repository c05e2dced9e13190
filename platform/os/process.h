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

// ---- Programs with their output in a file, a time limit and a stop request ----------------------
// For commands that run as jobs: the child gets the caller's environment and folder, standard
// input and standard error of this process, standard output into the given descriptor, and no
// other descriptor of this process; it leads a session (and process group) of its own, so that a
// stop reaches everything it started.

#include <sys/types.h>

#include <functional>

namespace vos {

// Starts argv[0] (searched in PATH when it holds no '/') with `stdout_fd` as its standard output
// (-1: this process's own) and, when `environment` is given, that environment ("NAME=value"
// items) in place of this process's. Returns the child's pid, or -errno when it could not be
// started (an empty argv gives -EINVAL).
pid_t SpawnProgram(const std::vector<std::string>& argv, int stdout_fd,
                   const std::vector<std::string>* environment = nullptr);

// How a child ended.
struct ProgramEnd {
  bool ended = false;      // the child was reaped; `status` holds its wait status
  int status = -1;         // raw wait status
  bool timed_out = false;  // it was stopped because `limit_ms` passed
  bool stopped = false;    // it was stopped because `stop` said so
};

// Waits for the child of SpawnProgram. With `limit_ms` > 0, once that many ms have passed, and
// whenever `stop` (looked at every 100 ms; may be empty) answers true, its process group gets
// SIGTERM and, `grace_ms` later, SIGKILL; the wait then goes on until the child is reaped.
ProgramEnd WaitProgram(pid_t pid, int limit_ms, const std::function<bool()>& stop,
                       int grace_ms = 5000);

// A descriptor that becomes readable when the child ends, for a caller that waits on many
// descriptors at once (-1 when the system has none: the caller then looks now and then).
int ChildEndFd(pid_t pid);

// Reaps the child without waiting: true with its wait status when it has ended (-1 when it was
// no child of this process any more).
bool ReapIfEnded(pid_t pid, int* status);

// Looks once whether the child has ended (reaping it then); otherwise leaves it running and
// hands it to a thread of its own that reaps it later. True when it had ended (`status` set).
bool PollProgram(pid_t pid, int* status);

// The exit code of a wait status: the exit status 0..255, or -(128 + signal) when a signal ended
// the child.
int ExitCodeOf(int status);

}  // namespace vos
