/*
 * Starts a child that takes the lock, then probes the file until the lock shows as held, and kills
 * the child to release it.
 */
#include "tests/support/lock_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

// Opens the file anew because flock conflicts between separate opens, even within one process.
bool HeldByOther(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // also releases a lock taken here
  return held;
}

}  // namespace

LockHolder::LockHolder(const std::string& path) : path_(path) {
  // Each exec keeps the pid, so SIGKILL reaches the sleep.
  child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "exec 9<>\"$0\"; /usr/bin/flock 9; exec /bin/sleep 120", path});
  if (!WaitFor([&] { return HeldByOther(path_); }, std::chrono::seconds(5)))
    throw std::runtime_error("flock(1) did not take " + path_);
}

LockHolder::~LockHolder() { Kill(); }

void LockHolder::Kill() {
  if (child_ == nullptr) return;
  child_->Signal(SIGKILL);
  child_->Wait(std::chrono::seconds(5));
  child_.reset();
}

}  // namespace testing_support
