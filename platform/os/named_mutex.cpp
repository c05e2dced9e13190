// Named mutexes as flock-held lock files in the run folder.
#include "platform/os/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/installation.h"

namespace vos {
namespace {

// Opens (creating) the lock file of `name`: the descriptor or -errno.
int OpenLockFile(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0 && errno == ENOENT) {
    if (int err = MakeFolders(RunFolder())) return -err;
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  }
  return fd >= 0 ? fd : -errno;
}

// flock without waiting: 1 locked, 0 held elsewhere, -errno.
int TryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? 0 : -errno;
  }
  return 1;
}

}  // namespace

NamedMutex::~NamedMutex() { Release(); }

std::string NamedMutex::File() const { return RunFolder() + "/" + name_ + ".lock"; }

int NamedMutex::Take() {
  if (fd_ >= 0) return 1;
  int fd = OpenLockFile(File());
  if (fd < 0) return fd;
  int r = TryLock(fd);
  if (r != 1) {
    ::close(fd);
    return r;
  }
  fd_ = fd;
  return 1;
}

void NamedMutex::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the last descriptor of the open file drops the lock
  fd_ = -1;
}

int NamedMutexExists(const std::string& name) {
  NamedMutex probe(name);
  int r = probe.Take();
  if (r < 0) return r;
  return r == 1 ? 0 : 1;
}

}  // namespace vos
