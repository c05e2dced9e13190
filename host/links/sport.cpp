// Allocated ports: the core's port allocation around the library's open, the open lock shared by
// the programs of the installation, traced calls and the pending allocation and open codes.
#include "host/links/sport.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "common/memory/heap.h"
#include "common/base/thread_log.h"
#include "host/tasks/taskserv.h"
#include "platform/os/run_lock.h"

using namespace vcommon;

namespace vhost {

namespace {

// Wall-clock seconds cut to 32 bits. Both last_activity and the last call time use it, so they
// count seconds, unlike the millisecond limits taken by Sopen and Processing.
uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// Gives the text that Verror puts behind a pending code. Codes that never become pending, such as
// kPortDead, have no case here and would read "Unknown error".
const char* CodeText(int code) {
  switch (code) {
    case kPortBreak: return "break by user";
    case kPortNotFound: return "port not found";
    case kPortOpenFault: return "exception in Vopen()";
    case kPortLockError: return "WaitForSingleObject() error";
    case kPortLockTimeout: return "WaitForSingleObject() time-out";
    case kPortLockFailed: return "CreateEvent() error";
    case kPortReallocated: return "Try to reallocate by other task";
    case kPortBusy: return "Ports is busy by other task";
    default: return "Unknown error";
  }
}

}  // namespace

Sport::Sport() = default;

Sport::~Sport() {
  live_marker = 0;
  // Taking the handle by exchange lets just one closer get it: after a Sclose or ClosePort this
  // reads -1 and the library close is skipped.
  int h = open_handle.exchange(-1);
  if (h >= 0) {
    Event("~Sport.Vclose");
    PortLibraryCall([&] { return ::Vclose(h); });
    Event("~Sport.Vclose OK");
    handle.compare_exchange_strong(h, -1);
  }
  WaitForSlots();
  ReleasePort();
}

int Sport::Sopen(const char* first, const char* second, const ModemRecord* modems, int time_limit_ms) {
  // Set before the allocation, so a port whose Sopen fails is still live and a later Verror can
  // reach the library once the pending code is taken.
  live_marker = kLive;
  // A failed open leaves a negative code in open_handle, so this test stops only a port that is
  // really open and a retry goes on.
  if (open_handle >= 0) return 0;
  if (task == nullptr) task = GetCurTask();
  Event("Sopen.AllocPort");
  int p = AllocPort2(this, modems, time_limit_ms, ForceDisconnect, this);
  Event("Sopen.AllocPort OK");
  if (p < 1) {
    std::snprintf(link_string, sizeof link_string, "<Linkstr not prepared>");
    // -3 and -1 have their own codes; every other result below 1, 0 included, counts as busy.
    int code = p == -3 ? kPortBreak : p == -1 ? kPortNotFound : kPortBusy;
    SetPending(code);
    return code;
  }
  port = p;
  modem_list = modems;
  // Drops a code left by an earlier failed attempt, which Verror would otherwise report for this
  // open.
  error_pending = 0;
  ATModemStr(link_string, first, second, modems, p);
  Event("Sopen.Vopen");
  int h = _internal_vopen(link_string);
  Event("Sopen.Vopen OK");
  // Only a negative result gives the port back; 0 means a handle is open already and still needs
  // it.
  if (h < 0) ReleasePort();
  return h;
}

// The open lock stands for the system-wide event of other platforms: held, the open may run;
// released, the next program's open may. It is a lock file of the installation, which nobody
// outside it can take or reset.
int Sport::_internal_vopen(const char* link) {
  vos::RunLock lock(kOpenLock);
  int failed = 0;
  if (lock.Open() < 0) {
    failed = kPortLockFailed;
  } else {
    int r = lock.Lock(kOpenWaitMs);
    if (r == 0) failed = kPortLockTimeout;
    else if (r < 0) failed = kPortLockError;
  }
  if (failed != 0) {
    SetPending(failed);
    open_handle = failed;
    return failed;
  }
  Event("Vopen.Vopen");
  int h = kPortOpenFault;
  bool fault = false;
  // Nothing thrown by the library may leave this function before the open lock is released; the
  // fault is noted here and handled after Unlock.
  try {
    h = OpenHandle(link);
  } catch (...) {  // the library cannot be loaded, or failed inside
    fault = true;
  }
  Event("Vopen.Vopen OK");
  lock.Unlock();
  if (fault) {
    SetPending(kPortOpenFault);
    open_handle = kPortOpenFault;
    return kPortOpenFault;
  }
  // 0: open already; the handle that is open stays the port's.
  if (h != 0) open_handle = h;
  // The pause comes after Unlock, so it delays this caller but not the next program's open. Opens
  // that return an error wait too.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return h;
}

int Sport::Sclose() {
  // Cleared before the close, so traced calls that slots start from now on are trapped instead of
  // reaching a closing handle.
  live_marker = 0;
  Event("Sclose.Vclose");
  int h = open_handle.exchange(-1);
  int result = kPortNotOpen;
  if (h >= 0) {
    result = PortLibraryCall([&] { return ::Vclose(h); });
    // Clears the base's handle only if it still holds the one just closed. A failed compare
    // overwrites h, so h must not be used after this.
    handle.compare_exchange_strong(h, -1);
  }
  Event("Sclose.Vclose OK");
  // Slots finish first; only then may the core hand the port to someone else.
  WaitForSlots();
  ReleasePort();
  return result;
}

// Leaves live_marker and port alone, which is what lets the same allocation be opened again.
void Sport::ClosePort() {
  int h = open_handle.exchange(-1);
  if (h >= 0) PortLibraryCall([&] { return ::Vclose(h); });
  handle = -1;
  WaitForSlots();
}

void Sport::ReleasePort() {
  // The exchange makes a repeated release harmless: the second caller gets -1 and the core is not
  // called.
  int p = port.exchange(-1);
  if (p > 0) DeallocPort(this, p);
}

void Sport::SetPending(int code) {
  // The code is stored before the flag, because Verror takes the flag first and then reads the
  // code.
  error_code = code;
  error_pending = 1;
}

// Runs one library call between two trace entries. A call that hangs leaves its bare name in the
// last call field, with the time it began.
template <class Call>
int Sport::Traced(const char* name, Call call) {
  if (!Live()) return Trap(name);
  Event(name);
  int result = PortLibraryCall(call);
  char done[40];
  std::snprintf(done, sizeof done, "%s OK", name);
  Event(done);
  return result;
}

int Sport::Vread(void* buffer, int size) {
  int n = Traced("Vread", [&] { return ::Vread(open_handle, buffer, size); });
  // Empty reads and errors do not count as activity, so an idle line keeps its old stamp.
  if (n >= 1) last_activity = Now();
  return n;
}

int Sport::Vwrite(const void* buffer, int length) {
  last_activity = Now();
  return Traced("Vwrite", [&] { return ::Vwrite(open_handle, buffer, length); });
}

int Sport::Vwrite(const char* text) { return Vwrite(text, static_cast<int>(std::strlen(text))); }

int Sport::Vgetpar(const char* name, char* value) {
  return Traced("Vgetpar", [&] { return ::Vgetpar(open_handle, name, value); });
}

int Sport::Vsetpar(const char* parameter) {
  return Traced("Vsetpar", [&] { return ::Vsetpar(open_handle, parameter); });
}

int Sport::Vctl(int code, int value) {
  return Traced("Vctl", [&] { return ::Vctl(open_handle, code, value); });
}

int Sport::Vstat(int code) {
  return Traced("Vstat", [&] { return ::Vstat(open_handle, code); });
}

int Sport::Verror(char* text) {
  // The exchange takes the pending code even when text is null, so asking for the number alone
  // also uses up its text.
  if (error_pending.exchange(0) != 0) {
    int code = error_code;
    if (text != nullptr) std::snprintf(text, kVTextMax + 1, "%d: %s", code, CodeText(code));
    return code;
  }
  if (text != nullptr) std::snprintf(text, kVTextMax + 1, "Already Vclose()!");
  return Traced("Verror", [&] { return ::Verror(open_handle, text); });
}

void Sport::Event(const char* text) {
  // The lock keeps text and time a matching pair for LastCall.
  std::lock_guard<std::mutex> guard(trace_lock_);
  std::snprintf(last_call_, sizeof last_call_, "%s", text);
  last_call_time_ = Now();
}

int Sport::Trap(const char* text) {
  std::lock_guard<std::mutex> guard(trace_lock_);
  std::snprintf(failed_call_, sizeof failed_call_, "%s", text);
  return kPortDead;
}

void Sport::LastCall(char* text, uint32_t* time) {
  std::lock_guard<std::mutex> guard(trace_lock_);
  if (text != nullptr) std::memcpy(text, last_call_, sizeof last_call_);
  if (time != nullptr) *time = last_call_time_;
}

void Sport::FailedCall(char* text) {
  std::lock_guard<std::mutex> guard(trace_lock_);
  std::memcpy(text, failed_call_, sizeof failed_call_);
}

int Sport::ForceDisconnect(void* context) {
  // The cast relies on Sopen passing this as a Sport pointer for the context. The port is only
  // asked to disconnect; closing it stays with the owner.
  auto* p = static_cast<Sport*>(context);
  p->OnMESSAGE("!!!! ForceDisconnect по ограничению длительности связи");
  if (p->Live()) p->Vctl(V_DISCONNECT, 0);
  return 1;
}

int Sport::Processing(int ms, int) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

// The "%s" keeps percent signs in the text from being read as a format.
void Sport::OnMESSAGE(const char* text) { DebugMsg("%s", text); }

int Sport::PostEvent(uint32_t code) {
  return queue.Post(code, reinterpret_cast<uintptr_t>(this), nullptr, nullptr, 0);
}

int Sport::PostError() {
  auto* block = static_cast<char*>(_Malloc_dbg(256, __FILE__, __LINE__));
  if (block == nullptr) return 0;
  // Takes a pending code, so that code is gone even if the post below fails.
  Verror(block);
  // Once posted, the block belongs to the receiver, who frees it; a refused post leaves it to be
  // freed here.
  if (queue.Post(KX_ERROR, reinterpret_cast<uintptr_t>(this), block, nullptr, 0)) return 1;
  Free(block);
  return 0;
}

// Asks twice: "NONSTD" gives the name of the changed parameter, say COM.SPEED, and that name gives
// its value, 19200, posted as "COM.SPEED = 19200".
int Sport::PostNonstd() {
  char name[kVTextMax + 1] = "", value[kVTextMax + 1] = "";
  if (Vgetpar("NONSTD", name) < 1 || name[0] == '\0') return 0;
  // A value that cannot be read still posts the name, with nothing after the equals sign.
  if (Vgetpar(name, value) < 1) value[0] = '\0';
  auto* block = static_cast<char*>(_Malloc_dbg(512, __FILE__, __LINE__));
  if (block == nullptr) return 0;
  std::string text = std::string(name) + " = " + value;  // at most 255 + 3 + 255 characters
  std::memcpy(block, text.c_str(), text.size() + 1);
  if (queue.Post(KX_NONSTD, reinterpret_cast<uintptr_t>(this), block, nullptr, 0)) return 1;
  Free(block);
  return 0;
}

}  // namespace vhost
