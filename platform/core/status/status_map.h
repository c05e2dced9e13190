// The layout of the status store's shared mapping and the attachment of a process to it. Private
// to the core: the status tree, the host messages and the refresh notices are built on it.
//
// Why a mapped file: every program of an installation maps "<home>/run/status.map" with
// MAP_SHARED, so the pages are shared memory between them; the file is named by the installation
// (two installations or two test homes never meet), carries the folder's permissions (0660, never
// world-writable) and goes with the installation. Values are read and written in place under one
// robust process-shared mutex, held for the copy of one value (about 100 ns) or, to list or save
// the tree, for one flat copy of it that is formatted after the lock is released (about 20 ns a
// node: 40 us for 2,000 nodes), so readers never hold up writers for long; a process that dies
// while holding it blocks no one (the next locker repairs the tree). Measured by bench_taskserv.
//
// Persistence: the value nodes are written whole into "<home>/Settings/status.txt" by the core's
// tick (at most every 5 s, when something changed), when a program ends, and by the operator's
// tool at once. The header records the boot: after a restart of the machine the mapping is built
// afresh from that file (status_file.cpp). Runtime nodes and state codes belong to live
// processes and are never saved.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vcore::status {

inline constexpr uint32_t kMaxNodes = 16384;
inline constexpr size_t kNameBytes = 128;   // 127 bytes of a name and its NUL
inline constexpr size_t kTextBytes = 1024;  // 1023 bytes of a text and its NUL
inline constexpr uint32_t kMaxProcs = 64;
inline constexpr uint32_t kMaxMessages = 256;
inline constexpr size_t kMessageBytes = 1024;
inline constexpr uint32_t kMaxNotices = 64;
inline constexpr uint32_t kLayoutVersion = 1;

// Value types, numbered as MyRegCrKey numbers them.
enum ValueType : uint8_t { kNone = 0, kText = 1, kTime = 2, kInt = 3 };

struct Node {
  uint32_t gen;        // bumped when the slot is freed: handles of the old node stop matching
  uint8_t used;
  uint8_t runtime;     // live state of its owner process: never saved, dropped when it ends
  uint8_t type;        // ValueType
  uint8_t reserved;
  int32_t parent, first, last, next, prev;  // slot indices, -1 for none
  int32_t number;      // kInt value, or kTime mark as its 32 bits
  uint32_t state;      // last state code (0x1000000 family) of MyRegCntrl, 0 when none
  uint32_t mark;       // last other code of MyRegCntrl (1, 0x2000001), 0 when none
  int32_t state_pid;   // process that set the state code
  int32_t owner_pid;   // owner of a runtime node
  uint64_t state_start, owner_start;  // start times of those processes (pid reuse)
  uint64_t version;    // bumped by every change of the value
  uint16_t name_len, text_len;
  char name[kNameBytes];
  char text[kTextBytes];
};

struct Proc {
  int32_t pid;  // 0: free slot
  uint32_t reserved;
  uint64_t start;
  char name[32];
};

struct Notice {
  uint64_t seq;
  int32_t code;
  int32_t pid;
};

struct Shared {
  char magic[8];
  uint32_t layout;
  uint32_t size;
  char boot_id[48];
  uint32_t ready;
  pthread_mutex_t lock;
  // Tree: slots below hwm have been used; freed ones are chained through `next`.
  uint32_t hwm;
  int32_t free_head;
  uint32_t nodes_used;
  uint64_t change_gen;  // bumped by every change that the persistent file must hold
  uint64_t saved_gen;   // change_gen of the last save
  Proc procs[kMaxProcs];
  // Messages posted to the host: a ring of texts, oldest at msg_head.
  uint32_t msg_head, msg_count;
  char messages[kMaxMessages][kMessageBytes];
  // Refresh notices: a ring read by sequence number, never consumed.
  uint64_t notice_seq;
  Notice notices[kMaxNotices];
  Node nodes[kMaxNodes];
};

// The mapping of the current installation (VOLMORA_HOME), attached on first use; a process that
// changes VOLMORA_HOME attaches to the new one (older mappings stay mapped, never reused). NULL
// when the store cannot be opened (logged once per installation).
Shared* Attach();

// Calls fn for every installation this process has attached to (for the save at exit).
void ForEachAttachment(void (*fn)(Shared* s, const std::string& home));

// The running program's file name (for the table of attached processes and message sources).
std::string ProgramName();

// Start time of a process (clock ticks since boot, from /proc), 0 when it does not exist.
uint64_t ProcessStart(int pid);
// This process: its id and start time (fresh after a fork).
int SelfPid();
uint64_t SelfStart();
// True when the process that recorded (pid, start) is still running.
bool Alive(int pid, uint64_t start);

// Holds the store's lock for a scope. A lock left by a process that died is taken over and the
// tree is repaired before the holder goes on.
class Locked {
 public:
  explicit Locked(Shared* s);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Shared* s_;
};

// Rebuilds the child lists and the free list from the parent links (after a holder died
// mid-change). Caller holds the lock.
void Repair(Shared* s);

}  // namespace vcore::status
