// A headless office program started for one run: its own user profile folder and its own pipe
// name, so that runs side by side never share a profile or a connection (the options may ask for
// its windows, for a program that shows the workbook to its user); stopped by its process id
// (with everything it started) when the run ends or fails, and its profile removed. The office
// is a child of the thread that started it and is killed when that thread's process ends, so the
// object belongs to a thread that lives as long as it. A process that starts an office ignores
// SIGPIPE from then on (the office starts with the default): the UNO runtime writes the office's
// pipe with plain writes, and an office that has gone would otherwise end the process at once,
// before it could stop the rest of the office and remove its profile.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "report_generator/spreadsheet/office_options.h"

namespace vsheet {

class OfficeProcess {
 public:
  OfficeProcess() = default;
  ~OfficeProcess();  // Stop()
  OfficeProcess(const OfficeProcess&) = delete;
  OfficeProcess& operator=(const OfficeProcess&) = delete;

  // Starts `options.program` listening on a pipe of its own, headless unless `options.visible`.
  // False (and Error() set) when the program is missing or could not be started.
  bool Start(const OfficeOptions& options);
  // Whether the office program has a window toolkit (the headless-only build has none).
  static bool HasWindows(const std::string& program);
  // Whether the office is still running (reaps it when it has ended; starts it again when it
  // ended asking for that, as it does once on a new profile).
  bool Running();
  // Waits up to `limit_ms` for the office to end by itself; true when it has ended.
  bool WaitExit(int limit_ms);
  // Stops it: SIGTERM to its process group, SIGKILL after `grace_ms`, waits for it; removes the
  // profile folder. Does nothing when it was never started.
  void Stop(int grace_ms = 10000);

  pid_t Pid() const { return pid_; }
  // The UNO address of the office's component context on its pipe.
  std::string ConnectString() const;
  const std::string& PipeName() const { return pipe_; }
  const std::string& ProfileDir() const { return profile_; }
  const std::string& Error() const { return error_; }

 private:
  static constexpr int kRestartCode = 81;
  bool Spawn();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int restarts_ = 0;
  std::vector<std::string> argv_;
  std::string pipe_, profile_, tmp_, error_;
};

// Shows `file` in the office's own window, in an office that outlives this process: the office
// program (through its start script beside it, which also starts it anew after a first start on
// a new profile) runs in a session of its own with the user's own office profile, so an office of
// the user's that runs already is handed the file instead. The program's windows need a display
// (the caller knows whether it has one). The id of the process started, which leads its process
// group, or -1 with *error set.
pid_t ShowDetached(const OfficeOptions& options, const std::string& file, std::string* error);

// Process ids of the group of `leader` that are still alive (the leader included): the office's
// start script, its splash helper and the office itself.
std::vector<pid_t> ProcessGroupMembers(pid_t leader);

}  // namespace vsheet
