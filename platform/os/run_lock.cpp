// Lock files in the run folder, held with flock.
#include "platform/os/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/os/installation.h"

namespace vos {

// Maps names to lock files and takes, probes and releases flock locks on them. RunLockPath checks
// the name for both the probe and RunLock. Lock opens the file through Open on first use and keeps
// the descriptor until Unlock, also when the lock was not obtained.
std::string RunLockPath(std::string_view name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return {};
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return {};
  }
  return RunFolder() + "/" + std::string(name) + ".lock";
}

int RunLockHeld(std::string_view name) {
  std::string path = RunLockPath(name);
  if (path.empty()) return -EINVAL;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? 0 : -errno;
  int held = 0;
  // The probe asks for a shared lock, so two probes at once do not take each other for a holder.
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    held = errno == EWOULDBLOCK ? 1 : -errno;
    break;
  }
  ::close(fd);  // releases a shared lock taken for the probe
  return held;
}

RunLock::RunLock(std::string name) : name_(std::move(name)) {}

RunLock::~RunLock() { Unlock(); }

int RunLock::Open() {
  if (fd_ >= 0) return 0;
  std::string path = RunLockPath(name_);
  if (path.empty()) return -EINVAL;
  if (int e = MakeFolders(RunFolder()); e != 0) return -e;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return -errno;
  ::fchmod(fd, 0660);  // the installation's group may take it whatever the umask; only its owner can
  fd_ = fd;
  return 0;
}

int RunLock::Lock(int wait_ms) {
  if (held_) return 1;
  if (int r = Open(); r < 0) return r;
  // The first try comes before the deadline check, so wait_ms 0 tries once. With 25, tries come at
  // about 0, 10, 20 and 30 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return 1;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return -e;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void RunLock::Unlock() {
  if (fd_ < 0) return;
  // Unlocking explicitly frees the lock even if a forked child still has a copy of the descriptor;
  // closing alone would not.
  if (held_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  held_ = false;
}

}  // namespace vos
