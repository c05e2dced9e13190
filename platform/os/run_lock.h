// Named locks shared by the programs of an installation: lock files "<run folder>/<name>.lock"
// held with flock, in place of named mutexes and events. A lock belongs to the open file that
// holds it, so it is released when its holder unlocks, closes or dies, and two holders in one
// process exclude each other as two processes do. The files are made with mode 0660 (never
// world-writable) in the installation's run folder; a name is letters, digits, '_', '-' and '.'
// (not a path, not starting with '.').
#pragma once

#include <string>
#include <string_view>

namespace vos {

// The lock file of `name`: <run folder>/<name>.lock; empty when the name is not allowed.
std::string RunLockPath(std::string_view name);

// Whether a holder keeps the lock of `name` now, without making the file or the run folder (a
// lock file another program makes must get that program's owner): 1 held, 0 not held or no file,
// -errno when the file cannot be read (-EINVAL for a name that is not allowed).
int RunLockHeld(std::string_view name);

class RunLock {
 public:
  explicit RunLock(std::string name);
  ~RunLock();  // releases the lock
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens (and makes) the lock file without taking the lock: 0, or -errno (-EINVAL for a name
  // that is not allowed). Lock does it when it was not done.
  int Open();
  // Takes the lock, creating the run folder and the file when needed: at once (wait_ms <= 0) or
  // retrying every 10 ms for at most wait_ms. Returns 1 when held (also when held already), 0
  // when another holder kept it, or -errno when the file cannot be made or locked (-EINVAL for a
  // name that is not allowed).
  int Lock(int wait_ms = 0);
  // Releases the lock and closes the file (nothing when not open).
  void Unlock();
  bool Held() const { return held_; }
  // The open lock file while held (for stamping it), else -1.
  int Fd() const { return held_ ? fd_ : -1; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace vos
