// The counter of current-value changes in the run folder.
#include "platform/core/archive/current_notice.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/os/installation.h"

namespace vcore::archive {
namespace {

// The mapping of the counter file of one installation (mapped again when the process moves to
// another installation).
struct Counter {
  std::mutex mu;
  std::string path;
  uint64_t* word = nullptr;
};

Counter& TheCounter() {
  static auto* c = new Counter;  // lives through exit: writers may still note changes
  return *c;
}

uint64_t* Word() {
  Counter& c = TheCounter();
  const std::string path = vos::RunFolder() + "/current.seq";
  std::lock_guard lock(c.mu);
  if (c.word != nullptr && c.path == path) return c.word;
  if (c.word != nullptr) munmap(c.word, sizeof(uint64_t));
  c.word = nullptr;
  c.path = path;
  if (vos::MakeFolders(vos::RunFolder()) != 0) return nullptr;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return nullptr;
  void* p = MAP_FAILED;
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) || ftruncate(fd, sizeof(uint64_t)) == 0)) {
    p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  close(fd);
  if (p != MAP_FAILED) c.word = static_cast<uint64_t*>(p);
  return c.word;
}

}  // namespace

void NoteCurrentChanged() {
  if (uint64_t* w = Word()) std::atomic_ref<uint64_t>(*w).fetch_add(1);
}

uint64_t CurrentSequence() {
  uint64_t* w = Word();
  return w ? std::atomic_ref<uint64_t>(*w).load() : 0;
}

}  // namespace vcore::archive
