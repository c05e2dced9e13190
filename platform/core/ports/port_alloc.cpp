// Allocation of ports among the programs of an installation: each allocation holds its port's
// lock file, stamped with the time of the allocation and of the release (the port's last use).
// A refused allocation touches the port's wait marker, which tells a reservation held in any
// program that someone wants the port. One watcher thread per process calls the time-limit
// callbacks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/ports/port_locks.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "platform/os/run_lock.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace {

using Clock = std::chrono::steady_clock;

// How often a reservation with a limit looks at its port's wait marker.
constexpr auto kWantPoll = std::chrono::milliseconds(200);

struct Allocation {
  void* owner = nullptr;
  int port = 0;
  std::unique_ptr<vos::RunLock> lock;
  int limit_ms = 0;
  PortLimitProc proc = nullptr;
  void* context = nullptr;
  Clock::time_point start;
  timespec start_wall{};         // to compare with the wait marker's time
  Clock::time_point wanted{};    // reservation: when a wait was first seen
  bool wanted_seen = false;
  bool fired = false;
  bool calling = false;          // its callback runs now
  bool released = false;         // released from its own callback: dropped after it
};

struct Table {
  std::mutex lock;
  std::condition_variable changed;
  std::list<Allocation> allocations;
  bool watcher = false;
  std::thread::id watcher_id;
};

Table& State() {
  static auto* table = new Table;  // the watcher thread may outlive static destruction
  return *table;
}

void Stamp(int fd) { ::futimens(fd, nullptr); }

// Touches a held port's wait marker.
void MarkWanted(const std::string& lock_name) {
  int fd = ::open(vcore::PortWantPath(lock_name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return;
  ::fchmod(fd, 0660);
  Stamp(fd);
  ::close(fd);
}

bool WantedSince(const Allocation& a) {
  struct stat st {};
  if (::stat(vcore::PortWantPath(a.lock->Name()).c_str(), &st) != 0) return false;
  const timespec& t = st.st_mtim;
  return t.tv_sec > a.start_wall.tv_sec ||
         (t.tv_sec == a.start_wall.tv_sec && t.tv_nsec > a.start_wall.tv_nsec);
}

// The moment the allocation's callback is due; max() while it is not (yet) due.
Clock::time_point DueAt(const Allocation& a) {
  if (a.fired || a.proc == nullptr || a.limit_ms <= 0) return Clock::time_point::max();
  auto limit = std::chrono::milliseconds(a.limit_ms);
  if (a.owner != nullptr) return a.start + limit;
  return a.wanted_seen ? a.wanted + limit : Clock::time_point::max();
}

void Watch() {
  vos::NameThisThread("PortWatch");
  Table& t = State();
  std::unique_lock<std::mutex> guard(t.lock);
  for (;;) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (auto it = t.allocations.begin(); it != t.allocations.end(); ++it) {
      Allocation& a = *it;
      if (a.owner == nullptr && !a.fired && a.proc != nullptr && a.limit_ms > 0) {
        if (!a.wanted_seen && WantedSince(a)) {
          a.wanted_seen = true;
          a.wanted = now;
        }
        if (!a.wanted_seen) next = std::min(next, now + kWantPoll);
      }
      Clock::time_point due = DueAt(a);
      if (due > now) {
        next = std::min(next, due);
        continue;
      }
      // Due: call it without the lock; DeallocPort waits for it to finish.
      a.fired = true;
      a.calling = true;
      PortLimitProc proc = a.proc;
      void* context = a.context;
      guard.unlock();
      proc(context);
      guard.lock();
      a.calling = false;
      if (a.released) t.allocations.erase(it);
      t.changed.notify_all();
      next = Clock::now();  // the list may have changed meanwhile: look again
      break;
    }
    if (next == Clock::time_point::max()) t.changed.wait(guard);
    else t.changed.wait_until(guard, next);
  }
}

}  // namespace

int AllocPort2(void* owner, const ModemRecord* modems, int time_limit_ms, PortLimitProc proc,
               void* context) {
  if (modems == nullptr) return -1;
  bool any = false;
  std::vector<std::string> held;
  for (const ModemRecord& m : vcore::PortCandidates(*modems)) {
    int port;
    std::string name;
    if (!vcore::PortOf(m, &port, &name)) continue;
    any = true;
    auto lock = std::make_unique<vos::RunLock>(name);
    int r = lock->Lock();
    if (r < 0) return -4;
    if (r == 0) {
      held.push_back(name);
      continue;
    }
    Stamp(lock->Fd());
    Allocation a;
    a.owner = owner;
    a.port = port;
    a.lock = std::move(lock);
    a.limit_ms = time_limit_ms > 0 ? time_limit_ms : 0;
    a.proc = proc;
    a.context = context;
    a.start = Clock::now();
    ::clock_gettime(CLOCK_REALTIME_COARSE, &a.start_wall);  // the clock of file times
    Table& t = State();
    std::lock_guard<std::mutex> guard(t.lock);
    t.allocations.push_back(std::move(a));
    if (!t.watcher && proc != nullptr && time_limit_ms > 0) {
      t.watcher = true;
      std::thread watcher(Watch);
      t.watcher_id = watcher.get_id();
      watcher.detach();
    }
    t.changed.notify_all();
    return port;
  }
  if (!any) return -1;
  for (const std::string& name : held) MarkWanted(name);
  return -2;
}

int AllocPort(void* owner, const ModemRecord* modems, int time_limit_ms) {
  return AllocPort2(owner, modems, time_limit_ms, nullptr, nullptr);
}

int DeallocPort(void* owner, int port) {
  Table& t = State();
  std::unique_lock<std::mutex> guard(t.lock);
  for (;;) {
    auto it = t.allocations.begin();
    while (it != t.allocations.end() && (it->released || it->owner != owner || it->port != port)) ++it;
    if (it == t.allocations.end()) return 0;
    bool own_callback = it->calling && std::this_thread::get_id() == t.watcher_id;
    if (it->calling && !own_callback) {
      t.changed.wait(guard);  // its callback runs: look again once it has returned
      continue;
    }
    Stamp(it->lock->Fd());
    it->lock->Unlock();
    if (own_callback) it->released = true;  // the watcher drops it when the callback returns
    else t.allocations.erase(it);
    t.changed.notify_all();
    return 1;
  }
}
