// Cross-process pools over POSIX shared memory. The mapping is the 160-byte header, the data area
// and 4 bytes, then (8-aligned) the pool's robust mutex and the count of attached handles, which
// lets the last handle remove the object as a closing handle did on the original platform.
#include "common/memory/mmpool.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "common/memory/heap.h"
#include "common/base/thread_log.h"
#include "common/time/timemod.h"
#include "platform/os/shared_memory.h"

namespace vcommon {

namespace {

// Shares a named memory area between processes and hands out pieces of it. The process that
// creates the object sizes it, sets up the trailer's lock and the header, raises `created`, runs
// the callback and then raises `ready`; openers wait for `created` before they touch the trailer.
// One mutex serves both as the pool lock of _MMPoolEnter and MMPoolLeave and as the guard of the
// handle count. Allocation uses atomic fields instead of that lock, and its space is not given
// back. A handle from MMPoolInit or MMPoolOpen ends with MMPoolDelete, and the last one removes
// the object.
struct Trailer {
  pthread_mutex_t lock;
  uint32_t handles;  // attached handles of all processes
  uint32_t deleted;  // 1 once the last handle removed the object
};

constexpr int kWaitStepMs = 60000;
// The eleventh failed wait gives up, so a thread facing only timeouts throws after about 11
// minutes.
constexpr int kMaxFailedWaits = 10;
constexpr int kReadyTries = 1000;  // of 10 ms

std::atomic<void (*)(const char*)> g_log{nullptr};

void LogLine(bool debug_too, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void LogLine(bool debug_too, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Loaded once into a local, so the pointer tested is the pointer called even if SetMMPoolLog
  // runs meanwhile.
  if (auto log = g_log.load()) log(text);
  if (debug_too || g_log.load() == nullptr) DebugMsg("%s", text);
}

[[noreturn]] void ThrowText(const char* text) { throw PoolError(text); }

// The kernel's thread id can be compared between processes, which a pthread_t cannot.
uint32_t Self() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t Pid() { return static_cast<uint32_t>(getpid()); }

// The header and trailer hold plain integers in a layout all processes share; this gives atomic
// access without changing that layout.
std::atomic_ref<uint32_t> Field(uint32_t& f) { return std::atomic_ref<uint32_t>(f); }

size_t MappingSize(uint32_t size) {
  size_t n = kMMPoolHeader + size + 4;
  // Rounds up to a multiple of 8 for the trailer: a pool of 10 bytes needs 174, so the trailer
  // starts at 176.
  n = (n + 7) & ~static_cast<size_t>(7);
  return n + sizeof(Trailer);
}

bool ValidName(const char* name) {
  // 63 characters and the terminator fill the handle's name field. A slash is refused because the
  // object name may have only its leading one.
  return name != nullptr && *name != '\0' && std::strlen(name) <= 63 &&
         std::strchr(name, '/') == nullptr;
}

std::string ObjectName(const char* name) { return std::string("/MMPool_MMF_") + name; }

void Sleep10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

// One process's private handle. hdr and trailer point into the mapping and end with it.
struct mmappool {
  int fd;               // the shared memory object
  size_t map_size;
  uint32_t signature;   // as this handle saw it last
  _mmaphdr* hdr;
  Trailer* trailer;
  char name[64];
};

namespace {

// Can be asked without the lock: no other thread stores this thread's pair of ids, so a match
// means that the caller itself entered.
bool HoldsLock(const _mmaphdr* h) {
  auto* hdr = const_cast<_mmaphdr*>(h);
  return Field(hdr->owner_process).load() == Pid() && Field(hdr->owner_thread).load() == Self() &&
         Field(hdr->recursion).load() > 0;
}

// Takes the handle-count lock of the trailer (a dead holder is taken over).
void LockTrailer(Trailer* t) {
  // A mutex taken over from a dead holder must be marked consistent before it is unlocked, or it
  // becomes unusable for everyone.
  if (pthread_mutex_lock(&t->lock) == EOWNERDEAD) pthread_mutex_consistent(&t->lock);
}

// Copes with a half-built handle and leaves the shared handle count alone; lowering that is
// MMPoolDelete's work.
void Release(mmappool* p) {
  if (p->hdr != nullptr) vos::UnmapSharedMemory(p->hdr, p->map_size);
  if (p->fd >= 0) vos::CloseSharedMemory(p->fd);
  Free(p);
}

mmappool* NewHandle(const char* name) {
  auto* p = static_cast<mmappool*>(_Calloc_dbg(1, sizeof(mmappool), "MMPool", __LINE__));
  if (p == nullptr) return nullptr;
  // Zeroed memory would read as descriptor 0, which is a valid one, and Release would close it.
  p->fd = -1;
  std::snprintf(p->name, sizeof p->name, "%s", name);
  return p;
}

bool WaitFlag(uint32_t& flag) {
  for (int i = 0; i < kReadyTries; ++i) {
    if (Field(flag).load() == 1) return true;
    Sleep10ms();
  }
  return false;
}

// Maps an existing object whole once its creator has sized it; counts the handle. 0 on success,
// 1 when the object went away meanwhile (try again), -1 on a failure (errno set).
int MapExisting(mmappool* p) {
  long long size = 0;
  for (int i = 0; i < kReadyTries; ++i) {
    size = vos::SharedMemorySize(p->fd);
    if (size < 0) return -1;
    // A new object has size 0 until its creator resizes it, so anything below the smallest layout
    // means "not sized yet".
    if (static_cast<size_t>(size) >= MappingSize(0)) break;
    Sleep10ms();
  }
  if (static_cast<size_t>(size) < MappingSize(0)) {
    errno = ETIMEDOUT;
    return -1;
  }
  p->map_size = static_cast<size_t>(size);
  void* m = vos::MapSharedMemory(p->fd, p->map_size, true);
  if (m == nullptr) return -1;
  p->hdr = static_cast<_mmaphdr*>(m);
  // Found from the end of the object's real size, so an opener need not know the size the pool was
  // created with.
  p->trailer = reinterpret_cast<Trailer*>(static_cast<char*>(m) + p->map_size - sizeof(Trailer));
  // The creator sets `created` once the trailer's lock is set up.
  if (!WaitFlag(p->hdr->created)) {
    vos::UnmapSharedMemory(p->hdr, p->map_size);
    p->hdr = nullptr;
    errno = ETIMEDOUT;
    return -1;
  }
  LockTrailer(p->trailer);
  // The object can be opened just before its last handle removes the name. Joining it then would
  // give a pool that nobody else could find.
  bool gone = p->trailer->deleted != 0;
  if (!gone) ++p->trailer->handles;
  pthread_mutex_unlock(&p->trailer->lock);
  if (gone) {
    vos::UnmapSharedMemory(p->hdr, p->map_size);
    p->hdr = nullptr;
    return 1;
  }
  return 0;
}

}  // namespace

void SetMMPoolLog(void (*log)(const char* text)) { g_log = log; }

mmappool* MMPoolInit(uint32_t size, const char* name, int* created, MMPoolCallback init) {
  if (created != nullptr) *created = 0;
  if (!ValidName(name)) {
    LogLine(true, "MMPoolInit('%s') failed; %s; GetLastError()=%d", name ? name : "",
            "bad pool name", EINVAL);
    return nullptr;
  }
  mmappool* p = NewHandle(name);
  if (p == nullptr) return nullptr;
  std::string object = ObjectName(name);
  const char* cause = nullptr;
  // Creating and opening are separate steps, and another process may create or remove the object
  // between them, so a lost race starts over.
  for (int attempt = 0; attempt < 100 && cause == nullptr; ++attempt) {
    p->fd = vos::OpenSharedMemory(object, vos::SharedOpen::kCreateNew, 0660);
    if (p->fd >= 0) {
      // The creator. Openers wait for `created`, set once the lock below is ready.
      p->map_size = MappingSize(size);
      void* m = nullptr;
      if (vos::ResizeSharedMemory(p->fd, p->map_size)) m = vos::MapSharedMemory(p->fd, p->map_size, true);
      if (m == nullptr) {
        cause = "CreateFileMapping() error";
        vos::RemoveSharedMemory(object);
        break;  // nothing mapped: released below
      }
      p->hdr = static_cast<_mmaphdr*>(m);
      p->trailer =
          reinterpret_cast<Trailer*>(static_cast<char*>(m) + p->map_size - sizeof(Trailer));
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      // Robust, so that a holder's death gives the next locker EOWNERDEAD instead of an endless
      // wait.
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      int rc = pthread_mutex_init(&p->trailer->lock, &attr);
      pthread_mutexattr_destroy(&attr);
      if (rc != 0) {
        cause = "CreateEvent() error";
        vos::RemoveSharedMemory(object);
        vos::UnmapSharedMemory(p->hdr, p->map_size);
        p->hdr = nullptr;
        p->trailer = nullptr;
        // pthread calls return their error code instead of setting errno, which the report below
        // reads.
        errno = rc;
        break;
      }
      p->trailer->handles = 1;
      _mmaphdr* h = p->hdr;
      std::snprintf(h->name, sizeof h->name, "%s", name);
      h->signature = p->signature = TickCount();
      h->size = h->left = size;
      h->spin = 4000;
      if (created != nullptr) *created = 1;
      // Stored only after the lock, the count and the header are filled. From here openers can
      // attach while the callback is still running; `ready` marks its end.
      Field(h->created).store(1);
      if (init != nullptr) init(p);
      Field(h->ready).store(1);
      return p;
    }
    if (errno != EEXIST) {
      cause = "CreateFileMapping() error";
      break;
    }
    p->fd = vos::OpenSharedMemory(object, vos::SharedOpen::kExisting, 0);
    if (p->fd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile: create it
      cause = "CreateFileMapping() error";
      break;
    }
    int mapped = MapExisting(p);
    if (mapped == 1) {
      vos::CloseSharedMemory(p->fd);
      p->fd = -1;
      continue;
    }
    if (mapped < 0) {
      cause = "MapViewOfFile() error";
      break;
    }
    _mmaphdr* h = p->hdr;
    p->signature = h->signature;
    // The existing pool keeps its size; the caller still gets it, with less room than it asked
    // for.
    if (h->size < size) {
      LogLine(true, "secondary MMPoolInit('%s', %u bytes) collision; old is %u bytes", name, size,
              h->size);
    }
    WaitFlag(h->ready);
    return p;
  }
  // Saved first, since logging may change errno.
  int error = errno;
  if (cause == nullptr) cause = "Неизвестная ошибка";
  LogLine(true, "MMPoolInit('%s') failed; %s; GetLastError()=%d", name, cause, error);
  if (error == EACCES) {
    LogLine(true, "Невозможно запустить Вольмора: %s",
            "Предоставьте пользователю право 'Создание глобальных объектов'");
  }
  if (p->hdr != nullptr && p->trailer != nullptr) MMPoolDelete(p); else Release(p);
  return nullptr;
}

mmappool* MMPoolOpen(const char* name) {
  if (!ValidName(name)) return nullptr;
  mmappool* p = NewHandle(name);
  if (p == nullptr) return nullptr;
  p->fd = vos::OpenSharedMemory(ObjectName(name), vos::SharedOpen::kExisting, 0);
  if (p->fd < 0) {  // none, or not ours to open
    Release(p);
    return nullptr;
  }
  int mapped = MapExisting(p);
  if (mapped != 0) {
    if (mapped < 0) {
      LogLine(false, "MMPoolOpen('%s') failed; %s; GetLastError() return %d", name,
              "MapViewOfFile() error", errno);
    }
    Release(p);
    return nullptr;
  }
  p->signature = p->hdr->signature;
  return p;
}

void* MMPoolView(mmappool* pool) {
  if (pool == nullptr || pool->hdr == nullptr) return nullptr;
  return reinterpret_cast<char*>(pool->hdr) + kMMPoolHeader;
}

void* MMPoolAlloc(mmappool* pool, uint32_t n) {
  if (pool == nullptr || pool->hdr == nullptr) return nullptr;
  _mmaphdr* h = pool->hdr;
  auto used = Field(h->used);
  uint32_t u = used.load();
  do {
    // Subtracting avoids the overflow that u + n could have: with size 100 and 60 used, a request
    // for 50 is compared with 40 and refused. A failed exchange reloads u, so the check is
    // repeated against the new value.
    if (h->size < u || h->size - u < n) return nullptr;
  } while (!used.compare_exchange_weak(u, u + n));
  Field(h->left).fetch_sub(n);
  // Blocks follow one another without rounding, so their alignment depends on the sizes asked for
  // before.
  return reinterpret_cast<char*>(h) + kMMPoolHeader + u;
}

uint32_t MMPoolLeft(mmappool* pool) {
  if (pool == nullptr || pool->hdr == nullptr) return 0;
  return Field(pool->hdr->left).load();
}

int MMPoolSign(mmappool* pool) {
  if (pool == nullptr || pool->hdr == nullptr) return 0;
  uint32_t now = Field(pool->hdr->signature).load();
  int same = now == pool->signature ? 1 : 0;
  // The new signature is adopted, so one change is reported by a single 0 and the next call gives
  // 1 again.
  pool->signature = now;
  return same;
}

// The caller must hold the pool lock. `recursion` is set last, because HoldsLock accepts the owner
// only once it is above 0.
void MMPoolMark(_mmaphdr* h, const char* tag, uint32_t value) {
  Field(h->entry_time).store(static_cast<uint32_t>(time(nullptr)));
  Field(h->owner_thread).store(Self());
  Field(h->owner_process).store(Pid());
  h->owner_value = value;
  char last[16] = {};
  if (tag != nullptr) {
    size_t len = std::strlen(tag);
    std::memcpy(last, tag + (len > 15 ? len - 15 : 0), len > 15 ? 15 : len);
  }
  std::memcpy(h->owner_tag, last, sizeof last);
  Field(h->recursion).store(1);
}

void _MMPoolEnter(mmappool* pool, const char* tag, uint32_t value) {
  if (pool == nullptr || pool->hdr == nullptr) return;
  _mmaphdr* h = pool->hdr;
  pthread_mutex_t* lock = &pool->trailer->lock;
  // Counts waiting threads as well as nested entries, so each way out has to take its share back.
  Field(h->lockcount).fetch_add(1);
  // The mutex is not recursive; a nested entry is only counted, because locking again would make
  // the thread wait for itself.
  if (HoldsLock(h)) {
    Field(h->recursion).fetch_add(1);
    return;
  }
  int rc = EBUSY;
  for (uint32_t i = 0; i < h->spin && rc == EBUSY; ++i) rc = pthread_mutex_trylock(lock);
  int failed = 0;
  while (rc != 0 && rc != EOWNERDEAD) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kWaitStepMs / 1000;
    // The monotonic clock keeps the wait at its length when the system time is changed.
    rc = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &until);
    if (rc == 0 || rc == EOWNERDEAD) break;
    char holder[16];
    std::memcpy(holder, h->owner_tag, sizeof holder);
    holder[15] = '\0';
    LogLine(true, "MMPoolEnter(%s): %s; owned by '%s'[%u] PID=%u TID=%u", h->name,
            rc == ETIMEDOUT ? "WAIT_TIMEOUT" : "WAIT_FAILED", holder, h->owner_value,
            Field(h->owner_process).load(), Field(h->owner_thread).load());
    if (++failed > kMaxFailedWaits) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "Can't execute MMPoolEnter(%s), process PID=%u Self-destruction!", h->name,
                    Pid());
      LogLine(true, "%s", text);
      Field(h->lockcount).fetch_sub(1);
      ThrowText(text);
    }
  }
  if (rc == EOWNERDEAD) {
    // The holder ended without leaving: its entries no longer count, the lock is ours.
    pthread_mutex_consistent(lock);
    char holder[16];
    std::memcpy(holder, h->owner_tag, sizeof holder);
    holder[15] = '\0';
    LogLine(true, "MMPoolEnter(%s): %s; owned by '%s'[%u] PID=%u TID=%u", h->name, "WAIT_ABANDONED",
            holder, h->owner_value, Field(h->owner_process).load(), Field(h->owner_thread).load());
    // Takes back all nested entries of the dead holder: if it had entered three times, lockcount
    // drops by 3 and this thread's own entry remains.
    Field(h->lockcount).fetch_sub(Field(h->recursion).exchange(0));
  }
  MMPoolMark(h, tag, value);
}

void MMPoolLeave(mmappool* pool) {
  if (pool == nullptr || pool->hdr == nullptr) return;
  _mmaphdr* h = pool->hdr;
  if (!HoldsLock(h)) {
    const char* text = "MMPoolLeave(): Only the owning thread can leave the optex";
    LogLine(true, "%s", text);
    ThrowText(text);
  }
  Field(h->lockcount).fetch_sub(1);
  // fetch_sub returns the value before the subtraction, so 1 means the outermost leave, which goes
  // on to release the lock.
  if (Field(h->recursion).fetch_sub(1) > 1) return;
  // The owner fields are cleared before the unlock; afterwards they could wipe what the next owner
  // has written.
  Field(h->owner_thread).store(0);
  Field(h->owner_process).store(0);
  h->owner_value = 0;
  std::memset(h->owner_tag, 0, sizeof h->owner_tag);
  Field(h->entry_time).store(0);
  pthread_mutex_unlock(&pool->trailer->lock);
}

int MMPoolDelete(mmappool* pool) {
  if (pool == nullptr) return 0;
  // The count below is guarded by the same mutex, which this thread would already hold. The handle
  // stays valid after the refusal.
  if (pool->hdr != nullptr && HoldsLock(pool->hdr)) {
    LogLine(false, "MMPoolDelete(): shouldn't be destroyed if our thread owns it");
    return 0;
  }
  if (pool->trailer != nullptr) {
    LockTrailer(pool->trailer);
    if (pool->trailer->handles > 0 && --pool->trailer->handles == 0) {
      // Set under the lock together with the removal, so an opener that already has a descriptor
      // sees it in MapExisting and does not join.
      pool->trailer->deleted = 1;
      vos::RemoveSharedMemory(ObjectName(pool->name));
    }
    pthread_mutex_unlock(&pool->trailer->lock);
  }
  Release(pool);
  return 1;
}

const _mmaphdr* MMPoolGet(const char* name) {
  if (!ValidName(name)) return nullptr;
  int fd = vos::OpenSharedMemory(ObjectName(name), vos::SharedOpen::kExistingReadOnly, 0);
  if (fd < 0) return nullptr;
  void* m = vos::MapSharedMemory(fd, kMMPoolHeader + 4, false);
  // A mapping stays valid after its descriptor is closed. This view counts no handle, so it does
  // not keep the object's name alive.
  vos::CloseSharedMemory(fd);
  return static_cast<const _mmaphdr*>(m);
}

}  // namespace vcommon
