// The direct device-driver links of programs that read a meter themselves (the meter reader, the
// clients of the client-request server): DLL_Open starts a device session on a connection with
// a thread of its own, DLL_Control sets options, collects request items and starts a run,
// DLL_CheckMsg hands out the session's messages, DLL_MessageFd gives a descriptor that is readable
// while messages wait, DLL_Close stops and ends it.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/drivers/device_session.h"
#include "platform/core/volmora.h"
#include "platform/os/thread_name.h"

using namespace vcommon;

namespace vcore::drv {
namespace {

constexpr size_t kMaxLinks = 64;
constexpr size_t kMaxMessages = 4096;
constexpr size_t kMaxItems = 100000;

constexpr int kRunCurrent = 8;
constexpr int kRunStored = 16;

// Messages that a program waits for: the outcome of connecting and the end of a run.
bool Final(int type) { return type == kMsgPort || type == kMsgDone || type == kMsgFailed; }

// One open link: a session, the worker thread that runs it, and the queue between that thread and
// the caller. The DLL_ functions leave a job and read messages under mu, while Work connects,
// polls and posts. The table holds links by shared_ptr, so a call in progress keeps its link alive
// while another thread closes it.
class Link final : public SessionListener {
 public:
  Link() : session(*this), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Link() override {
    if (wake >= 0) ::close(wake);
  }

  void Message(int type, const std::string& text) override {
    std::lock_guard lock(mu);
    if (messages.size() >= kMaxMessages) {
      if (!Final(type)) return;  // the end of a run is never lost: an older message goes instead
      // The oldest message makes room whatever its type, so the queue stays at its limit.
      messages.pop_front();
    }
    messages.emplace_back(type, text);
    Signal(true);
  }

  // The descriptor is readable exactly while messages wait. Caller holds `mu`.
  void Signal(bool waiting) {
    if (wake < 0) return;
    uint64_t n = 1;
    ssize_t r;
    // Each write adds to the eventfd's counter and one read takes it back to 0, so a single read
    // is enough after many messages. The descriptor does not block; only an interrupted call is
    // repeated.
    if (waiting) {
      while ((r = ::write(wake, &n, sizeof n)) < 0 && errno == EINTR) {
      }
    } else {
      while ((r = ::read(wake, &n, sizeof n)) < 0 && errno == EINTR) {
      }
    }
  }
  // Runs on the worker thread, inside Poll, so the counter needs no lock.
  void Value(const Device&, const Parameter&, uint32_t, double) override { ++values; }

  void Start() {
    worker = std::thread([this] { Work(); });
  }

  // Ends the worker in either state: closing wakes it from its wait, and the session's stop ends a
  // driver run. The lock is released before the join, because the worker needs mu to post its last
  // messages and would otherwise never finish.
  void Stop() {
    {
      std::lock_guard lock(mu);
      closing = true;
    }
    session.Stop(kErrAborted);
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }

  struct Job {
    int device;
    PollPlan plan;
  };

  DeviceSession session;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<int, std::string>> messages;
  std::optional<Job> job;
  // Set by StartRun together with the job and cleared by Work after the poll, so it also covers a
  // job not yet picked up.
  bool running = false;
  bool closing = false;
  // Request items collected for the next run.
  bool listed = false;
  std::map<int, ParamPlan> items;
  size_t item_count = 0;
  bool sync = false;
  // Stays set for later stored runs, unlike the items and sync, which StartRun clears.
  uint32_t start = 0;
  int values = 0;
  const int wake;  // eventfd, -1 when the system gives none

 private:
  void Work() {
    vos::NameThisThread("DllLink");
    // A failure here does not end the thread, as Poll tries the line again for each device that
    // needs it.
    int r = session.Connect();
    Message(kMsgPort, r == kOk ? "PORTCONNECTED=1" : "PORTCONNECTED=0");
    for (;;) {
      Job next;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closing || job.has_value(); });
        // Closing goes before a waiting job, which is then dropped.
        if (closing) break;
        next = std::move(*job);
        job.reset();
      }
      values = 0;
      r = session.Poll(next.device, next.plan);
      if (r == kOk) Message(kMsgDone, "request done: " + std::to_string(values) + " values");
      else Message(kMsgFailed, std::string("request failed: ") + ResultText(r));
      std::lock_guard lock(mu);
      running = false;
    }
    // Done on the worker, so the line is closed and the protocol written before Stop's join
    // returns.
    session.Finish();
  }

  std::thread worker;
};

struct Table {
  std::mutex mu;
  std::map<int, std::shared_ptr<Link>> links;
  int next = 1;
};

// Links a program leaves open are stopped and their threads joined when it ends.
void CloseAllLinks();

Table& Links() {
  static auto* t = [] {
    auto* table = new Table;  // lives through exit: CloseAllLinks runs there
    std::atexit(CloseAllLinks);
    return table;
  }();
  return *t;
}

void CloseAllLinks() {
  std::map<int, std::shared_ptr<Link>> open;
  {
    Table& t = Links();
    std::lock_guard lock(t.mu);
    // The links are taken out under the lock and stopped outside it, since each Stop waits for a
    // thread.
    open.swap(t.links);
  }
  for (auto& [id, link] : open) link->Stop();
}

std::shared_ptr<Link> Find(int id) {
  Table& t = Links();
  std::lock_guard lock(t.mu);
  auto it = t.links.find(id);
  return it != t.links.end() ? it->second : nullptr;
}

// "JOB=<mark>,<memind>" ("JOB=0,0" starts a list of items: only they are read) or "SYNCH=<0|1>".
int AddItem(Link& link, const char* text) {
  if (text == nullptr) return kErrArgument;
  std::string item(text, strnlen(text, 128));
  unsigned long long mark = 0, memind = 0;
  int used = 0;
  // The whole text has to match: "JOB=3600,7" is 10 characters and all are used, while
  // "JOB=3600,7x" leaves one over and is refused.
  if (std::sscanf(item.c_str(), "JOB=%llu,%llu%n", &mark, &memind, &used) == 2 && used == static_cast<int>(item.size()) &&
      mark <= UINT32_MAX && memind <= INT32_MAX) {
    std::lock_guard lock(link.mu);
    link.listed = true;
    if (mark == 0 && memind == 0) {
      link.items.clear();
      link.item_count = 0;
      return 1;
    }
    if (link.item_count >= kMaxItems) return kErrArgument;
    // A mark repeated for the same parameter is not counted again.
    if (link.items[static_cast<int>(memind)].starts.insert(static_cast<uint32_t>(mark)).second) ++link.item_count;
    return 1;
  }
  if (item == "SYNCH=1" || item == "SYNCH=0") {
    std::lock_guard lock(link.mu);
    link.sync = item == "SYNCH=1";
    return 1;
  }
  return kErrArgument;
}

// Hands the worker one job built from what DLL_Control collected. The collected items and sync are
// used up by either kind of run, though a current run takes only sync and a stored run only the
// items and the start.
int StartRun(Link& link, int device, intptr_t kind) {
  if (kind != kRunCurrent && kind != kRunStored) return kErrArgument;
  bool known = false;
  // Read without the lock: the list is filled by Open before the worker starts and does not change
  // afterwards.
  for (const DeviceRow& d : link.session.Devices()) known = known || d.DevId == device;
  if (!known) return kErrNoDevice;
  std::lock_guard lock(link.mu);
  if (link.running) return kErrBusy;
  Link::Job job{device, PollPlan{}};
  if (kind == kRunCurrent) {
    job.plan.current = true;
    job.plan.sync = link.sync;
  } else {
    job.plan.stored = true;
    job.plan.from = link.start;
    job.plan.to = static_cast<uint32_t>(std::time(nullptr));
    // Once a list was begun, only its parameters are read, so an empty list reads none.
    job.plan.all_params = !link.listed;
    job.plan.params = std::move(link.items);
  }
  // Needed after the move too, which leaves the map in an unspecified state.
  link.items.clear();
  link.item_count = 0;
  link.listed = false;
  link.sync = false;
  link.running = true;
  link.job = std::move(job);
  link.cv.notify_all();
  return 1;
}

}  // namespace
}  // namespace vcore::drv

using namespace vcore::drv;

int DLL_Open(int conn_id, int* error, const char* server) {
  auto fail = [&](int code) {
    if (error != nullptr) *error = code;
    return 0;
  };
  auto link = std::make_shared<Link>();
  // Runs on the caller's thread, so a wrong connection or database is reported at once; the line
  // is opened later by the worker, which answers with a PORTCONNECTED message.
  int r = link->session.Open(conn_id, server != nullptr ? server : "");
  if (r != kOk) return fail(r);
  Table& t = Links();
  int id;
  {
    std::lock_guard lock(t.mu);
    if (t.links.size() >= kMaxLinks) return fail(kErrTooMany);
    id = t.next++;
    if (t.next <= 0) t.next = 1;
    t.links[id] = link;
  }
  link->Start();
  if (error != nullptr) *error = 0;
  return id;
}

// The link leaves the table first, so new calls no longer find it. Stop then runs without the
// table's lock, so waiting for the worker does not hold up other links.
int DLL_Close(int link) {
  std::shared_ptr<Link> l;
  {
    Table& t = Links();
    std::lock_guard lock(t.mu);
    auto it = t.links.find(link);
    if (it == t.links.end()) return kErrNoLink;
    l = std::move(it->second);
    t.links.erase(it);
  }
  l->Stop();
  return 1;
}

int DLL_Control(int link, int device, int command, intptr_t argument) {
  std::shared_ptr<Link> l = Find(link);
  if (!l) return kErrNoLink;
  switch (command) {
    case 5:
    case 10: {
      int bits = l->session.Options();
      // Command 5 adds bits and command 10 removes them: with 0x02 set, adding 0x40 gives 0x42,
      // and removing 0x02 then leaves 0x40.
      bits = command == 5 ? bits | static_cast<int>(argument) : bits & ~static_cast<int>(argument);
      l->session.SetOptions(bits);
      return bits;
    }
    // For this command the argument carries a pointer to the item's text.
    case 4: return AddItem(*l, reinterpret_cast<const char*>(argument));
    case 2: {
      if (argument < 0 || argument > static_cast<intptr_t>(UINT32_MAX)) return kErrArgument;
      std::lock_guard lock(l->mu);
      l->start = static_cast<uint32_t>(argument);
      return 1;
    }
    case 1: return StartRun(*l, device, argument);
    default: return kErrCommand;
  }
}

int DLL_CheckMsg(int link, int* type, char* buffer, int size) {
  if (type == nullptr || buffer == nullptr || size <= 0) return kErrArgument;
  std::shared_ptr<Link> l = Find(link);
  if (!l) return kErrNoLink;
  std::lock_guard lock(l->mu);
  if (l->messages.empty()) return 0;
  auto& [t, text] = l->messages.front();
  *type = t;
  // A longer text is cut and its rest is lost with the message: a size of 16 gives at most 15
  // characters and the end mark.
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  l->messages.pop_front();
  if (l->messages.empty()) l->Signal(false);
  return 1;
}

// The link owns the descriptor and closes it when it is destroyed, so a caller must neither close
// it nor use it after DLL_Close.
int DLL_MessageFd(int link) {
  std::shared_ptr<Link> l = Find(link);
  return l ? l->wake : kErrNoLink;
}

const char* DLL_GetError(int code) { return ResultText(code); }
