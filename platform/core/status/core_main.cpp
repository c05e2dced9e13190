// The core's tick (mainThread), the commands handed to it (Send2MainThread) and the reloads of
// the configuration cache (RefreshCash), whose notices reach every program through the store.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/thread_log.h"
#include "platform/core/status/core_main.h"
#include "platform/core/status/status_map.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

// Longest wait between two passes, not a fixed period: a queued command or a stop wakes the loop
// sooner.
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kSaveEvery = std::chrono::seconds(5);

struct Pending {
  vcore::MainThreadCommand command;
  std::string text;
  int code;
};

// One lock guards every field. Commands and hooks are called with it released, because they may
// call back into functions here that take it, and std::mutex is not recursive.
struct Core {
  std::mutex lock;
  std::condition_variable wake;
  bool running = false;   // a tick runs in this process
  // Stays true after the tick ends, so codes 1 and 4 never become reloads again in such a process;
  // where no tick has run they go to the hooks like other codes.
  bool ran = false;       // this process has run the tick: 1 and 4 are its stop codes
  bool stop = false;
  std::deque<Pending> commands;
  std::map<std::string, vcore::MainThreadCommand> known;  // lower-case keys
  std::vector<vcore::RefreshHook> hooks;
};

Core& State() {
  static auto* state = [] {
    auto* s = new Core;  // lives through exit: the tick may still be running
    // ---- The core's own parts: job logs into the data database, the passports' cache.
    s->known["logs"] = vcore::StoreJobLog;
    s->hooks.push_back(vcore::RefreshPassports);
    // ----
    return s;
  }();
  return *state;
}

// Text before the first '=', without leading blanks and in lower case: "  LOGS=5" gives "logs".
// Blanks before the '=' stay part of the key, and text without '=' gives an empty key.
std::string FirstKey(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t eq = text.find('=', begin);
  if (eq == std::string::npos) return "";
  return vos::LowerAscii(std::string_view(text).substr(begin, eq - begin));
}

void CallHooks(int code) {
  std::vector<vcore::RefreshHook> hooks;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    hooks = State().hooks;
  }
  for (vcore::RefreshHook hook : hooks) hook(code);
}

// One pass of the tick.
void Tick(uint64_t* notice_seq, std::chrono::steady_clock::time_point* last_save, bool final) {
  vcore::SyncBoundValues();

  std::vector<std::pair<int, int>> notices;
  bool complete = vcore::ReadNotices(notice_seq, &notices);
  int self = vcore::status::SelfPid();
  if (!complete) {
    // With an incomplete list the missed codes are unknown, so everything is reloaded.
    CallHooks(0);
  } else {
    for (const auto& n : notices) {
      if (n.second != self) CallHooks(n.first);  // our own were reloaded when they were asked
    }
  }

  std::deque<Pending> commands;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Taking the whole queue at once keeps the order and lets commands run unlocked; one queued
    // meanwhile waits for the next pass.
    commands.swap(State().commands);
  }
  for (const Pending& p : commands) p.command(p.text.c_str(), p.code);

  auto now = std::chrono::steady_clock::now();
  if (final || now - *last_save >= kSaveEvery) {
    // The time moves only when the save does not fail, so a failed save is tried again on the next
    // pass instead of five seconds later.
    if (vcore::StatusSave() >= 0) *last_save = now;
  }
  vcore::StatusSweep();
}

}  // namespace

namespace vcore {

void SetMainThreadCommand(const char* key, MainThreadCommand command) {
  // The added '=' lets a bare key pass through FirstKey, so it is stored in the form that
  // Send2MainThread looks up.
  std::string k = FirstKey(std::string(key) + "=");
  std::lock_guard<std::mutex> guard(State().lock);
  State().known[k] = command;
}

void AddRefreshHook(RefreshHook hook) {
  std::lock_guard<std::mutex> guard(State().lock);
  auto& hooks = State().hooks;
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

bool MainThreadRunning() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().running;
}

}  // namespace vcore

// Holds the calling thread until RefreshCash(1) or RefreshCash(4) stops it, then returns 1;
// returns 0 at once if a tick already runs in this process.
int mainThread(intptr_t mode) {
  Core& st = State();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.running) {
      DebugMsg("mainThread(%ld): the core's tick runs already", static_cast<long>(mode));
      return 0;
    }
    st.running = true;
    st.ran = true;
    st.stop = false;
  }
  DebugMsg("mainThread(%ld) started", static_cast<long>(mode));
  uint64_t notice_seq = vcore::LastNotice();  // notices from before the start are old news
  auto last_save = std::chrono::steady_clock::now();
  while (true) {
    Tick(&notice_seq, &last_save, false);
    std::unique_lock<std::mutex> guard(st.lock);
    // The condition is tested under the lock before waiting, so a command or stop that arrived
    // during Tick is seen although its notification found nobody waiting.
    st.wake.wait_for(guard, kTick, [&] { return st.stop || !st.commands.empty(); });
    if (st.stop) break;
  }
  // A last pass after the stop runs the commands still queued and saves without regard to the
  // interval.
  Tick(&notice_seq, &last_save, true);
  std::lock_guard<std::mutex> guard(st.lock);
  st.running = false;
  DebugMsg("mainThread(%ld) ended", static_cast<long>(mode));
  return 1;
}

int Send2MainThread(void*, const char* text, int length, int code) {
  if (text == nullptr) return 0;
  // A positive length is only an upper limit: "LOGS=1" with length 10 gives 6 characters. Zero or
  // less reads up to the terminator.
  std::string command = length > 0 ? std::string(text, strnlen(text, static_cast<size_t>(length)))
                                   : std::string(text);
  std::string key = FirstKey(command);
  Core& st = State();
  vcore::MainThreadCommand run = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    auto it = st.known.find(key);
    if (it != st.known.end()) run = it->second;
    if (run != nullptr && st.running) {
      // The text is copied, so the caller may reuse its buffer; here 1 means queued, not yet run.
      st.commands.push_back({run, command, code});
      st.wake.notify_one();
      return 1;
    }
  }
  if (run == nullptr) {
    DebugMsg("Send2MainThread: no command '%s' (%.64s)", key.c_str(), command.c_str());
    return 0;
  }
  // Without a tick in this process the command runs on the caller's thread, before the return.
  run(command.c_str(), code);
  return 1;
}

int RefreshCash(int code) {
  Core& st = State();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.ran && (code == 1 || code == 4)) {
      st.stop = true;
      st.wake.notify_all();
      return 1;
    }
  }
  CallHooks(code);
  // The notice is for the other programs; this process's tick skips it by its pid, as the hooks
  // have just run.
  vcore::PutNotice(code);
  std::string record =
      "SOUR=\"" + vcore::status::ProgramName() + "\" TXT=ACTION2HOST=" + std::to_string(code);
  if (PostHostMessage(record.c_str()) == 0) {
    DebugMsg("RefreshCash(%d): the host's message queue is full", code);
  }
  return 1;
}
