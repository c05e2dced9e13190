// Tracked heap over the runtime allocator, with a registry of live blocks for the heap report
// (there is no heap walk to find the tags by scanning).
#include "common/memory/heap.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/base/thread_log.h"
#include "platform/os/byte_order.h"

namespace vcommon {

namespace {

// The registry: block address -> block size, split by address to keep threads apart.
struct Shard {
  std::mutex lock;
  std::unordered_map<const void*, size_t> blocks;
};
constexpr size_t kShards = 16;

std::array<Shard, kShards>& Shards() {
  static auto* shards = new std::array<Shard, kShards>;  // lives through static destructors
  return *shards;
}

Shard& ShardOf(const void* p) {
  return Shards()[(reinterpret_cast<uintptr_t>(p) >> 4) % kShards];
}

void Register(void* p, size_t size) {
  if (p == nullptr) return;
  Shard& s = ShardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  s.blocks[p] = size;
}

// Removes a block from the registry; returns the size it had.
size_t Unregister(const void* p) {
  if (p == nullptr) return 0;
  Shard& s = ShardOf(p);
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.blocks.find(p);
  if (it == s.blocks.end()) return 0;
  size_t size = it->second;
  s.blocks.erase(it);
  return size;
}

using vos::Get32;
using vos::Put32;

// The process and thread ids of the tags, asked of the system once per thread (and again in a
// child after fork, whose ids differ): two system calls per block otherwise.
std::atomic<uint32_t> fork_generation{0};

struct Ids {
  uint32_t generation = UINT32_MAX;
  uint32_t pid = 0, tid = 0;
};

const Ids& MyIds() {
  static const int registered = pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); });
  (void)registered;
  thread_local Ids ids;
  uint32_t now = fork_generation.load(std::memory_order_relaxed);
  if (ids.generation != now) {
    ids.pid = static_cast<uint32_t>(getpid());
    ids.tid = static_cast<uint32_t>(syscall(SYS_gettid));
    ids.generation = now;
  }
  return ids;
}

void WriteTag(void* block, size_t n, const char* file, int line) {
  auto* tag = static_cast<unsigned char*>(block) + n;
  const Ids& ids = MyIds();
  Put32(tag, kHeapTagMagic);
  Put32(tag + 4, static_cast<uint32_t>(n));
  Put32(tag + 8, static_cast<uint32_t>(line));
  Put32(tag + 12, ids.pid);
  Put32(tag + 16, ids.tid);
  char name[16] = {};
  if (file != nullptr) {
    size_t len = std::strlen(file);
    std::memcpy(name, file + (len > 15 ? len - 15 : 0), len > 15 ? 15 : len);
  }
  std::memcpy(tag + 20, name, 16);
}

}  // namespace

void* _Malloc(size_t n) {
  size_t size = n == 0 ? 1 : n;
  void* p = std::malloc(size);
  Register(p, size);
  return p;
}

void* _ReAlloc(void* p, size_t n) {
  if (p == nullptr) return _Malloc(n);
  if (n == 0) {
    Free(p);
    return nullptr;
  }
  size_t old = Unregister(p);
  void* q = std::realloc(p, n);
  if (q == nullptr) Register(p, old);  // a refused resize keeps the old block
  Register(q, n);
  return q;
}

void* _Calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  size_t n = count * size == 0 ? 1 : count * size;
  void* p = std::calloc(1, n);
  Register(p, n);
  return p;
}

char* _Strdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(_Malloc(n));
  if (p != nullptr) std::memcpy(p, text, n);
  return p;
}

void* _Malloc_dbg(size_t n, const char* file, int line) {
  if (n > SIZE_MAX - kHeapTagSize) return nullptr;
  void* p = std::malloc(n + kHeapTagSize);
  if (p == nullptr) return nullptr;
  WriteTag(p, n, file, line);
  Register(p, n + kHeapTagSize);
  return p;
}

void* _ReAlloc_dbg(void* p, size_t n, const char* file, int line) {
  if (p == nullptr) return _Malloc_dbg(n, file, line);
  if (n > SIZE_MAX - kHeapTagSize) return nullptr;
  size_t old = Unregister(p);
  void* q = std::realloc(p, n + kHeapTagSize);
  if (q == nullptr) {
    Register(p, old);  // a refused resize keeps the old block
    return nullptr;
  }
  WriteTag(q, n, file, line);
  Register(q, n + kHeapTagSize);
  return q;
}

void* _Calloc_dbg(size_t count, size_t size, const char* file, int line) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  size_t n = count * size;
  void* p = _Malloc_dbg(n, file, line);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

char* _Strdup_dbg(const char* text, const char* file, int line) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(_Malloc_dbg(n, file, line));
  if (p != nullptr) std::memcpy(p, text, n);
  return p;
}

void* _DbgMark(void* block, size_t n, const char* file, int line) {
  if (block != nullptr) WriteTag(block, n, file, line);
  return block;
}

int Free(void* p) {
  if (p != nullptr) {
    Unregister(p);
    std::free(p);
  }
  return 1;
}

int MemChk() { return 0; }

void ReturnFreeMemory() {
  // The C library's first trim sets up its heap state without a lock, which a second thread that
  // trims meanwhile would read half made (a program whose allocations go elsewhere, as under the
  // address checker, meets it late, with threads running): the first trim is made once.
  static std::once_flag first;
  bool trimmed = false;
  std::call_once(first, [&] {
    malloc_trim(0);
    trimmed = true;
  });
  if (!trimmed) malloc_trim(0);
}

int DbgMemChk() {
  DebugMsg("==== M e m C h k\n");
  auto start = std::chrono::steady_clock::now();
  uint64_t total = 0, count = 0;
  bool broken = false;
  for (Shard& s : Shards()) {
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& [block, size] : s.blocks) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(3000)) {
        DebugMsg("==== M e m C h k : break by time\n");
        broken = true;
        break;
      }
      // The first place where the magic stands followed by its own offset is the tag.
      const auto* b = static_cast<const unsigned char*>(block);
      for (size_t i = 0; size >= kHeapTagSize && i <= size - kHeapTagSize; ++i) {
        if (Get32(b + i) == kHeapTagMagic && Get32(b + i + 4) == i) {
          char file[16];
          std::memcpy(file, b + i + 20, 16);
          file[15] = '\0';
          DebugMsg("%s [%d] %d bytes\n", file, static_cast<int>(Get32(b + i + 8)),
                   static_cast<int>(size));
          break;
        }
      }
      total += size;
      ++count;
    }
    if (broken) break;
  }
  DebugMsg("Total %d bytes in %d blocks\n", static_cast<int>(total), static_cast<int>(count));
  if (broken) {
    DebugMsg("==== M e m C h k : error=%d\n", errno);
  } else {
    DebugMsg("==== M e m C h k : end.\n");
  }
  return 0;
}

}  // namespace vcommon
