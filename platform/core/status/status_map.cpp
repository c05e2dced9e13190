// Attaching a process to the status store's shared mapping, the robust lock and the repair after
// a holder died, and the table of attached processes.
#include "platform/core/status/status_map.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <signal.h>
#include <vector>

#include "common/base/thread_log.h"
#include "platform/core/status/status_tree.h"
#include "platform/os/installation.h"
#include "platform/os/process.h"

using namespace vcommon;

namespace vcore::status {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'L', 'S', 'T', 'A', 'T', '\0'};

struct Attachment {
  std::string home;
  Shared* shared;
};

std::mutex& AttachLock() {
  static std::mutex lock;
  return lock;
}
// Every installation this process has attached to; never freed (other threads may still use an
// older mapping while the home changes under a test).
std::vector<Attachment*>& Attachments() {
  static auto* list = new std::vector<Attachment*>;
  return *list;
}
std::atomic<Attachment*> g_current{nullptr};
std::atomic<int> g_self_pid{0};
std::atomic<uint64_t> g_self_start{0};
std::atomic<int> g_registered_pid{0};

// The home named by VOLMORA_HOME is the one `a` belongs to (the same rule as vos::VolmoraHome).
bool SameHome(const Attachment* a) {
  const char* env = std::getenv("VOLMORA_HOME");
  if (env == nullptr || *env == '\0') env = vos::kDefaultHome;
  size_t n = std::strlen(env);
  while (n > 1 && env[n - 1] == '/') --n;
  return n == a->home.size() && std::memcmp(env, a->home.data(), n) == 0;
}

std::string BootId() {
  char buf[64] = {};
  int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  std::string id(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id.substr(0, sizeof(Shared::boot_id) - 1);
}

bool Usable(const Shared* s, const std::string& boot) {
  return std::memcmp(s->magic, kMagic, sizeof kMagic) == 0 && s->layout == kLayoutVersion &&
         s->size == sizeof(Shared) && s->ready == 1 && boot == s->boot_id;
}

Shared* MapFile(int fd) {
  void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<Shared*>(p);
}

// A new mapping file: header, lock, root, then the persistent values; renamed into place complete.
Shared* Create(const std::string& home, const std::string& map, const std::string& boot) {
  std::string tmp = map + ".new";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0660);
  Shared* s = nullptr;
  if (::ftruncate(fd, sizeof(Shared)) == 0) s = MapFile(fd);
  ::close(fd);
  if (s == nullptr) {
    ::unlink(tmp.c_str());
    return nullptr;
  }
  std::memcpy(s->magic, kMagic, sizeof kMagic);
  s->layout = kLayoutVersion;
  s->size = sizeof(Shared);
  std::snprintf(s->boot_id, sizeof s->boot_id, "%s", boot.c_str());
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&s->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    ::munmap(s, sizeof(Shared));
    ::unlink(tmp.c_str());
    return nullptr;
  }
  InitTree(s);
  LoadFile(s, home + "/Settings/status.txt");
  s->ready = 1;
  if (::rename(tmp.c_str(), map.c_str()) != 0) {
    ::munmap(s, sizeof(Shared));
    ::unlink(tmp.c_str());
    return nullptr;
  }
  return s;
}

// Opens the installation's mapping, building it when it is missing, damaged or from another boot.
// The creation is serialised between processes by a lock file held only during the attach.
Shared* Open(const std::string& home) {
  std::string run = home + "/run";
  if (vos::MakeFolders(run) != 0) return nullptr;
  std::string map = run + "/status.map";
  int lockfd = ::open((map + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (lockfd < 0) return nullptr;
  while (::flock(lockfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string boot = BootId();
  Shared* s = nullptr;
  int fd = ::open(map.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(Shared))) s = MapFile(fd);
    ::close(fd);
    if (s != nullptr && !Usable(s, boot)) {
      ::munmap(s, sizeof(Shared));
      s = nullptr;
    }
  }
  if (s == nullptr) s = Create(home, map, boot);
  ::flock(lockfd, LOCK_UN);
  ::close(lockfd);
  return s;
}

// Enters this process in the table of attached processes (kind 10 of the enumeration).
void Register(Shared* s) {
  int pid = SelfPid();
  uint64_t start = SelfStart();
  std::string name = ProgramName();
  Locked lock(s);
  Proc* free_slot = nullptr;
  for (Proc& p : s->procs) {
    if (p.pid == pid && p.start == start) return;
    if (p.pid == 0 && free_slot == nullptr) free_slot = &p;
  }
  if (free_slot == nullptr) return;  // full: the process works, it is only not listed
  free_slot->pid = pid;
  free_slot->start = start;
  std::snprintf(free_slot->name, sizeof free_slot->name, "%s", name.c_str());
}

void ForgetPidAfterFork() {
  g_self_pid = 0;
  g_self_start = 0;
}

}  // namespace

std::string ProgramName() {
  std::string path = vos::ExecutablePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ForEachAttachment(void (*fn)(Shared* s, const std::string& home)) {
  std::vector<Attachment*> list;
  {
    std::lock_guard<std::mutex> guard(AttachLock());
    list = Attachments();
  }
  for (Attachment* a : list) fn(a->shared, a->home);
}

uint64_t ProcessStart(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command name in parentheses may hold blanks: count fields after its last ')'.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return 0;
  int field = 2;
  for (; *p != '\0' && field < 22; ++p) {
    if (*p == ' ') ++field;
  }
  return std::strtoull(p, nullptr, 10);
}

int SelfPid() {
  int pid = g_self_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ForgetPidAfterFork); });
    pid = static_cast<int>(::getpid());
    g_self_pid = pid;
  }
  return pid;
}

uint64_t SelfStart() {
  uint64_t start = g_self_start.load(std::memory_order_relaxed);
  if (start == 0) {
    start = ProcessStart(SelfPid());
    g_self_start = start;
  }
  return start;
}

bool Alive(int pid, uint64_t start) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  return ProcessStart(pid) == start;
}

Shared* Attach() {
  Attachment* cur = g_current.load(std::memory_order_acquire);
  if (cur == nullptr || !SameHome(cur)) {
    std::lock_guard<std::mutex> guard(AttachLock());
    cur = g_current.load(std::memory_order_acquire);
    if (cur == nullptr || !SameHome(cur)) {
      std::string home = vos::VolmoraHome();
      cur = nullptr;
      for (Attachment* a : Attachments()) {
        if (a->home == home) cur = a;
      }
      if (cur == nullptr) {
        Shared* s = Open(home);
        if (s == nullptr) {
          DebugMsg("status store: cannot open %s/run/status.map (errno %d)", home.c_str(), errno);
          return nullptr;
        }
        cur = new Attachment{home, s};
        Attachments().push_back(cur);
        g_registered_pid = 0;
      }
      g_current.store(cur, std::memory_order_release);
    }
  }
  if (g_registered_pid.load(std::memory_order_relaxed) != SelfPid()) {
    g_registered_pid = SelfPid();
    Register(cur->shared);
  }
  return cur->shared;
}

Locked::Locked(Shared* s) : s_(s) {
  int rc = pthread_mutex_lock(&s_->lock);
  if (rc == EOWNERDEAD) {
    // The holder died inside a change: take the lock over and mend what it may have left half
    // done before anyone reads the tree.
    pthread_mutex_consistent(&s_->lock);
    Repair(s_);
    DebugMsg("status store: lock of a process that ended was taken over, tree repaired");
  }
}

Locked::~Locked() { pthread_mutex_unlock(&s_->lock); }

void Repair(Shared* s) {
  if (s->hwm > kMaxNodes || s->hwm == 0) s->hwm = kMaxNodes;
  Node* n = s->nodes;
  n[0].used = 1;
  n[0].parent = -1;
  // A node stays when its chain of parents reaches the root through used nodes.
  for (uint32_t i = 1; i < s->hwm; ++i) {
    if (!n[i].used) continue;
    int32_t p = n[i].parent;
    uint32_t steps = 0;
    while (p > 0 && static_cast<uint32_t>(p) < s->hwm && n[p].used && steps < kMaxNodes) {
      p = n[p].parent;
      ++steps;
    }
    if (p != 0 || static_cast<uint32_t>(n[i].parent) >= s->hwm) {
      n[i].used = 0;
      ++n[i].gen;
    }
  }
  // Dropping a node may orphan its children: repeat until stable.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t i = 1; i < s->hwm; ++i) {
      if (n[i].used && !n[n[i].parent].used) {
        n[i].used = 0;
        ++n[i].gen;
        changed = true;
      }
    }
  }
  for (uint32_t i = 0; i < s->hwm; ++i) n[i].first = n[i].last = n[i].next = n[i].prev = -1;
  s->free_head = -1;
  s->nodes_used = 1;
  for (uint32_t i = s->hwm; i-- > 1;) {
    if (!n[i].used) {
      n[i].next = s->free_head;
      s->free_head = static_cast<int32_t>(i);
    }
  }
  for (uint32_t i = 1; i < s->hwm; ++i) {
    if (!n[i].used) continue;
    ++s->nodes_used;
    n[i].name_len = static_cast<uint16_t>(strnlen(n[i].name, kNameBytes - 1));
    n[i].name[n[i].name_len] = '\0';
    if (n[i].text_len >= kTextBytes) n[i].text_len = kTextBytes - 1;
    n[i].text[n[i].text_len] = '\0';
    Node& parent = n[n[i].parent];
    n[i].prev = parent.last;
    if (parent.last >= 0)
      n[parent.last].next = static_cast<int32_t>(i);
    else
      parent.first = static_cast<int32_t>(i);
    parent.last = static_cast<int32_t>(i);
  }
  if (s->msg_head >= kMaxMessages) s->msg_head = 0;
  if (s->msg_count > kMaxMessages) s->msg_count = 0;
  ++s->change_gen;
}

}  // namespace vcore::status
