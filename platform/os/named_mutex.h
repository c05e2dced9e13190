// Named mutexes between the processes of an installation: the lock file "<run>/<name>.lock" held
// with flock for as long as the owner keeps it (at most the life of the process). "The mutex
// exists" means another process holds the lock; a lock whose holder has died is free again. The
// run folder is the installation's own (not writable by other users), so nobody outside the
// installation can take the name first.
#pragma once

#include <string>

namespace vos {

class NamedMutex {
 public:
  explicit NamedMutex(std::string name) : name_(std::move(name)) {}
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex without waiting: 1 taken (or held already by this object), 0 another process
  // holds it, -errno when the lock file cannot be made.
  int Take();
  // Lets it go (also done by the destructor and by the end of the process).
  void Release();
  bool Held() const { return fd_ >= 0; }

  // "<run folder>/<name>.lock".
  std::string File() const;

 private:
  std::string name_;
  int fd_ = -1;
};

// 1 when another process holds the named mutex, 0 when nobody does, -errno when it cannot be
// told. Does not take it.
int NamedMutexExists(const std::string& name);

}  // namespace vos
