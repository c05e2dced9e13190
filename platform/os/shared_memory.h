// Named shared memory of the system ("/<name>" objects): opened or created, sized, mapped into
// the process, locked between processes and removed. The common library's cross-process pools
// and trees are built on it. Failures give -1, false or nullptr with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vos {

enum class SharedOpen {
  kCreateNew,      // a new object only (EEXIST when the name is taken); it gets `mode` exactly
  kCreateOrOpen,   // the existing object, or a new one
  kExisting,       // the existing object only (ENOENT when there is none), for reading and writing
  kExistingReadOnly,
};

// A descriptor of the object `name` (a leading '/' and no other), or -1.
int OpenSharedMemory(const std::string& name, SharedOpen how, mode_t mode);
// Closes a descriptor of OpenSharedMemory.
void CloseSharedMemory(int fd);
// Removes the name; mappings live on until they are unmapped. 0 or -1.
int RemoveSharedMemory(const std::string& name);

// The object's size in bytes, or -1.
long long SharedMemorySize(int fd);
// Sets the size of a new object (its bytes are zero); false on failure.
bool ResizeSharedMemory(int fd, size_t size);
// Maps `size` bytes of the object, shared with every process that maps it: the address, or
// nullptr.
void* MapSharedMemory(int fd, size_t size, bool writable);
void UnmapSharedMemory(void* address, size_t size);

// An exclusive lock on the object between processes, held until UnlockSharedMemory or the close
// of the descriptor.
void LockSharedMemory(int fd);
void UnlockSharedMemory(int fd);

}  // namespace vos
