// `Sport`: a port of the communications library on a modem or line that the core allocates
// among all programs of the installation (platform/core/volmora.h, "Ports and modems"). Sopen
// asks the core for a port of a modem list with a connection time limit, has the core build the
// link string, and opens it; opens of the library are serialised across the programs of the
// installation by the lock file "VolmoraTOVA_Ev" in the run folder, waited for at most 5 s.
// Every library call is traced (its name before the call, the name and " OK" after it) for a
// watchdog or a status page; once the port is closed (Sclose, the destructor) it is dead, and
// every traced operation gives -23001 until the next Sopen.
//
// The event slots stay those of Vport (empty); derived classes override them and hand what they
// need to their service through the port's queue, with the Post helpers below for the messages
// of the socket links (codes of host/tasks/zulque.h).
//
// Open a port:
//   port.Sopen(prefix or nullptr, number to dial or nullptr, &modem, time limit ms)  -> handle
//     with the modem from SeekModem(ModId) or CashModemPort(CurCashGet(kCashModem, ModId))
//   port._internal_vopen(link)  -> handle, for a link string that needs no allocated port
// and close it with Sclose(). Derived classes close the port in their own destructor, before
// their slots go away.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/links/vport.h"
#include "host/tasks/zulque.h"
#include "platform/core/volmora.h"

namespace vhost {

struct _task;

// Codes of Sport (texts: Verror).
inline constexpr int kPortBusy = -20100;           // the core refused the port
inline constexpr int kPortReallocated = -20101;    // (a text only: "Try to reallocate by other task")
inline constexpr int kPortLockFailed = -20102;     // the open lock cannot be made
inline constexpr int kPortLockTimeout = -20103;    // the open lock was not free within 5 s
inline constexpr int kPortLockError = -20104;      // waiting for the open lock failed
inline constexpr int kPortNotFound = -20106;       // the core found no port
inline constexpr int kPortBreak = -20107;          // the allocation was broken off
inline constexpr int kPortDead = -23001;           // operation on a closed port
inline constexpr int kPortNotOpen = -10002;        // Sclose without an open handle

class Sport : public Vport {
 public:
  static constexpr uint32_t kLive = 0x12345678;
  static constexpr int kDefaultLimitMs = 1200000;
  static constexpr int kOpenWaitMs = 5000;  // longest wait for the open lock
  static constexpr const char* kOpenLock = "VolmoraTOVA_Ev";

  Sport();
  ~Sport() override;

  // Allocates a port of `modems` through the core (time limit in ms, 0 none) and opens the link
  // string the core builds from `first`, `second` and the port. The handle (>= 1); 0 when the
  // port is open already; -20100, -20106, -20107 when the core gives no port (the code and its
  // text wait for Verror); the open's codes otherwise (the port is then released).
  int Sopen(const char* first, const char* second, const ModemRecord* modems,
            int time_limit_ms = kDefaultLimitMs);
  // Opens `link` while holding the open lock: the handle; 0 when open already; -20102, -20103,
  // -20104 or -20105 (code and text waiting for Verror), or the library's error.
  int _internal_vopen(const char* link) override;
  // Marks the port dead, closes the handle (the library's result, or -10002 when none was open)
  // and releases the allocated port. Returns once no slot runs any more.
  int Sclose();
  // Closes the open handle and keeps the port for the next open; a slot may call it. Called
  // elsewhere, it returns once no slot runs any more, even one that closed the handle itself.
  void ClosePort();

  // Traced library calls on the open handle (-23001 on a dead port).
  int Vread(void* buffer, int size);   // a count >= 1 stamps the last activity
  int Vwrite(const void* buffer, int length);  // stamps the last activity first
  int Vwrite(const char* text);
  int Vgetpar(const char* name, char* value);
  int Vsetpar(const char* parameter);
  int Vctl(int code, int value);
  int Vstat(int code);
  // A pending allocation or open code: that code and its text ("%d: <text>"), once. Otherwise
  // the library's code and text of the open handle ("Already Vclose()!" stays in `text` on a
  // dead port, which gives -23001).
  int Verror(char* text);

  // Sets the last call text (cut to 31 characters) and its time.
  void Event(const char* text);
  // Copies `text` into the failed call field; -23001.
  int Trap(const char* text);
  // The last call text (32 bytes) and its time, as a watchdog reads them.
  void LastCall(char* text, uint32_t* time);
  // The failed call field (32 bytes).
  void FailedCall(char* text);

  // The core's time-limit callback (context: the port): OnMESSAGE, then a disconnect request
  // while the port is live. 1.
  static int ForceDisconnect(void* context);
  // Sleeps ms: the events come through the callbacks. 0.
  int Processing(int ms, int dispatch);
  virtual void s_initport() {}
  // A message for the operator's trace; the default writes it to the thread log.
  virtual void OnMESSAGE(const char* text);

  bool Live() const { return live_marker == kLive; }

  // Posts an event message to the port's queue (sender: this port): a code without data; the
  // error (0x8003, a 256-byte block of the tracked heap with Verror's text); the changed
  // parameter (0x8004, a 512-byte block with "NAME = VALUE"). 1, or 0 when nothing was posted.
  int PostEvent(uint32_t code);
  int PostError();
  int PostNonstd();

  std::atomic<int> error_code{0};
  std::atomic<int> error_pending{0};
  std::atomic<int> open_handle{-1};  // set before the slots can run: they call through it
  std::atomic<uint32_t> last_activity{0};
  std::atomic<uint32_t> live_marker{kLive};
  zulque queue;
  _task* task = nullptr;
  std::atomic<int> port{-1};
  const ModemRecord* modem_list = nullptr;
  char link_string[512] = {};

 private:
  template <class Call>
  int Traced(const char* name, Call call);
  void SetPending(int code);
  void ReleasePort();

  std::mutex trace_lock_;
  char last_call_[32] = {};
  uint32_t last_call_time_ = 0;
  char failed_call_[32] = {};

 protected:
  void HandleOpened(int h) override { open_handle = h; }
};

}  // namespace vhost
