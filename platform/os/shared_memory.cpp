// Named shared memory over POSIX shm_open and mmap (see shared_memory.h).
#include "platform/os/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vos {

// Thin wrappers over the system calls that share nothing but the descriptor the caller passes
// along: open, resize a new object, map it. The mapping does not depend on the descriptor, so
// closing and unmapping may come in either order. No size is remembered here, so the caller must
// keep it for unmapping.
int OpenSharedMemory(const std::string& name, SharedOpen how, mode_t mode) {
  switch (how) {
    case SharedOpen::kCreateNew: {
      int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) ::fchmod(fd, mode);  // not narrowed by the umask
      return fd;
    }
    case SharedOpen::kCreateOrOpen:
      return ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    case SharedOpen::kExisting:
      // Without O_CREAT no mode is applied, so 0 stands in for the caller's `mode`.
      return ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    case SharedOpen::kExistingReadOnly:
      return ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }
  return -1;
}

void CloseSharedMemory(int fd) { ::close(fd); }

int RemoveSharedMemory(const std::string& name) { return ::shm_unlink(name.c_str()); }

long long SharedMemorySize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool ResizeSharedMemory(int fd, size_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

void* MapSharedMemory(int fd, size_t size, bool writable) {
  void* m = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  // MAP_FAILED is not a null pointer, so it is translated for callers that test for nullptr.
  return m == MAP_FAILED ? nullptr : m;
}

void UnmapSharedMemory(void* address, size_t size) { ::munmap(address, size); }

// flock belongs to the open file description: two separate opens exclude each other even within
// one process, while a descriptor inherited through fork shares the lock.
void LockSharedMemory(int fd) { ::flock(fd, LOCK_EX); }

void UnlockSharedMemory(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace vos
