// Cross-process pools: a named block of shared memory that several processes map, with a header,
// a data area handed out by a bump allocator, and a recursive lock across processes. Processes of
// the installation publish data in pools named after themselves ("AppData_%d" with their process
// id); the host opens such a pool of another process at its stop.
//
// A pool is the POSIX shared memory object "/MMPool_MMF_<name>" (permissions 0660: the
// installation's user and group, never other users). Its lock is a robust process-shared mutex:
// a holder that dies does not block the others, the next one takes the lock over. The header
// keeps the holder's identity for the log lines of a long wait. Nothing in a pool is ever taken
// as a code address. Errors of the lock are thrown as PoolError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace vcommon {

// The error of a pool's lock: its text, as logged.
class PoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The header at the start of a pool (32-bit fields; the data area follows at offset 160).
struct _mmaphdr {
  uint32_t first;       // not used
  uint32_t created;     // 1 once the creator has set the header up
  uint32_t used;        // bytes of the data area handed out
  uint32_t size;        // size of the data area as created
  uint32_t left;        // bytes still free
  uint32_t signature;   // tick count (ms) at creation
  uint32_t ready;       // 1 when the creator's initialisation callback has returned
  uint32_t reserved[6];
  uint32_t spin;        // spin count of the lock, 4000
  uint32_t lockcount;   // entries of the holder and waiters (0 = free)
  uint32_t owner_thread;
  uint32_t owner_process;
  uint32_t recursion;
  char name[64];
  uint32_t owner_value; // value given by the holder when it entered
  char owner_tag[16];   // last 15 characters of the holder's tag
  uint32_t entry_time;  // time mark of the holder's entry
};
static_assert(sizeof(_mmaphdr) == 160);

inline constexpr size_t kMMPoolHeader = 160;

// A process's handle of a pool (from MMPoolInit or MMPoolOpen, released by MMPoolDelete).
struct mmappool;

using MMPoolCallback = void (*)(mmappool* pool);

// Where the pool's log lines go besides the thread log (the program sets the core's Log0).
void SetMMPoolLog(void (*log)(const char* text));

// Creates the pool `name` (at most 63 characters, no '/') with `size` bytes of data, or attaches
// to it when it exists: then waits (up to 10 s) until its creator is ready, and logs when the
// existing pool is smaller than asked ("secondary MMPoolInit(...) collision"). The creator calls
// `init` with the handle before the pool is ready and gets *created = 1. NULL on failure, logged
// as "MMPoolInit('%s') failed; %s; GetLastError()=%d".
mmappool* MMPoolInit(uint32_t size, const char* name, int* created, MMPoolCallback init);
// Attaches to an existing pool: NULL without a log line when there is none (or it is not ours).
mmappool* MMPoolOpen(const char* name);
// The data area (header + 160), NULL for no pool.
void* MMPoolView(mmappool* pool);
// n bytes of the data area, or NULL when fewer than n are left (nothing changes then). Safe
// between processes without the lock: two callers never get the same bytes.
void* MMPoolAlloc(mmappool* pool, uint32_t n);
// Bytes left, 0 for no pool.
uint32_t MMPoolLeft(mmappool* pool);
// 1 when the pool's signature is the one this handle saw last (not created anew meanwhile),
// else 0; remembers the current one.
int MMPoolSign(mmappool* pool);
// Enters the pool's lock (recursive for the calling thread). `tag` and `value` identify the
// holder in the log lines of others that wait. A holder that never leaves makes a waiter log every
// 60 s and throw PoolError "Can't execute MMPoolEnter(...) ... Self-destruction!" after more than 10 waits.
void _MMPoolEnter(mmappool* pool, const char* tag, uint32_t value);
// Leaves it; any thread but the holder throws PoolError "MMPoolLeave(): Only the owning thread can leave
// the optex".
void MMPoolLeave(mmappool* pool);
// Releases the handle: 0 for NULL, and 0 (handle kept) when the calling thread holds the lock;
// else 1. The last handle of all processes removes the pool.
int MMPoolDelete(mmappool* pool);
// The header of an existing pool, mapped read-only for the rest of the process; NULL when absent.
const _mmaphdr* MMPoolGet(const char* name);
// Records the caller as the holder of the lock in `header` (recursion 1).
void MMPoolMark(_mmaphdr* header, const char* tag, uint32_t value);

}  // namespace vcommon
