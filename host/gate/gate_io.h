// The two sides of the GATE line bridge: `in`, the socket side, where a program connects (a
// listening socket link), and `out`, the line side, a port of the communications library that
// the bridge opens towards a modem or a serial line. Each side buffers the bytes bound for it
// and writes them when the task flushes it; what the side could not write yet stays buffered.
//
// Threads: the task thread runs `in`'s slots and flushes both sides; `out`'s slots run on the
// communications library's thread of the line. `out` appends what the line sends to `in`'s
// buffer under `in`'s lock, then wakes the task. Neither side reads more than the other side's
// buffer has room for: the rest waits in the socket or in the library, never dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/links/vconn.h"
#include "host/links/vport.h"

namespace vhost {

struct _task;

// Line-side states (the task's node shows 0x1000000 + state).
inline constexpr int kGateConnected = 21;
inline constexpr int kGateDisconnected = 22;
inline constexpr int kGateSwitchedOff = 25;
inline constexpr int kGateConnecting = 26;
inline constexpr int kGateDisconnecting = 27;

// Milliseconds of the monotonic clock (the tick of the bridge's log lines and time-outs).
uint64_t GateTick();

// What both sides share: the write buffer of the bytes bound for the side, its counters, its
// link text and its lines on the task's console.
class gate_side {
 public:
  static constexpr int kWriteBuffer = 100000;  // a side holds at most kWriteBuffer - 1 bytes
  static constexpr int kReadChunk = 20000;     // the most one read event moves

  explicit gate_side(const char* direction);
  virtual ~gate_side() = default;
  gate_side(const gate_side&) = delete;
  gate_side& operator=(const gate_side&) = delete;

  // A line "%04d.%03d <direction> <text>" on the task's console (text at most 8,191 bytes).
  void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Remembers the task (whose console gets the lines) and the link text (at most 255 bytes).
  void SetLink(const char* text, _task* owner);
  // Appends to the write buffer: 1 (also for length 0); 0 with "*** WRITE BUFFER OVERFLOW!" when
  // it does not fit (the bytes are dropped).
  int Add4Write(const void* data, int length);
  // Appends `data` as Add4Write does, then writes what the buffer holds while the side is
  // connected: the bytes written leave the buffer and wait for DumpWritten, the rest stays for
  // the next call; a failed write is logged (once while it repeats) and keeps the buffer. 1.
  int Write(const void* data, int length);
  // Dumps the bytes written since the last call to the task's console (the task calls it once a
  // pass, off the threads that move the data). When more was written meanwhile than the console
  // can show, the older bytes are only counted in a line "*** %d bytes more written, not dumped".
  void DumpWritten();
  void ClearBuf();
  // Free bytes of the write buffer, and the bytes it holds (a look: another thread may change it).
  int Room();
  int Fill();

  std::mutex lock;  // the write buffer and the console lines
  std::atomic<int> writable{0};   // set by the socket's writable event, cleared by each write
  std::atomic<int> connected{0};
  std::atomic<uint32_t> received{0};  // bytes read from the side
  std::atomic<uint32_t> written{0};   // bytes written to the side
  char link[256] = {};
  char direction[4] = {};
  _task* task = nullptr;
  std::atomic<uint64_t> activity_ms{0};  // last bytes moved
  std::atomic<uint64_t> write_ms{0};     // last write towards the side
  std::atomic<uint64_t> since_ms{0};     // connected since

 protected:
  // The side's write: the count written, or 0 / a negative code.
  virtual int SendBytes(const unsigned char* data, int length) = 0;
  // Whether SendBytes runs under the lock (it then never waits and never takes the lock).
  virtual bool SendsUnderLock() const { return false; }
  // Stamps of a write: the line side before it, the socket side after it.
  virtual void StampBefore() {}
  virtual void StampAfter() {}
  // Logs the parameter named by "NONSTD" and its value, read through `getpar`.
  template <class GetPar>
  void LogNonstd(GetPar getpar);
  // Writes console text as it is (under the lock).
  void Console(const std::string& text);
  void KeepForDump(const unsigned char* data, int n);

  static constexpr size_t kDumpKeepShown = 15 * 1024;
  static constexpr size_t kDumpKeepLogged = 1 << 20;

  std::vector<unsigned char> buf_;
  std::atomic<int> fill_{0};  // changed under the lock; read without it to look whether to act
  std::mutex dump_lock_;
  std::string dump_pending_;  // bytes written, not dumped yet
  std::string dump_taken_;    // the bytes a pass dumps, and their text (task thread only)
  std::string dump_text_;
  std::atomic<bool> dump_waiting_{false};
  size_t dump_skipped_ = 0;
  int last_failure_ = 1;  // the last failed write's result (1: none since the last success)

  friend class in;
  friend class out;
};

class in;

// The line side: a port of the communications library.
class io : public Vport, public gate_side {
 public:
  io();
  // Opens the line when it is closed (writable flag 0, state 26), logs "Vopen(%s) %d" with the
  // result, and goes back to state 22 when the result is not positive (0: open already).
  int Open();
  // Closes the line's handle: state 22.
  int Close();
  void OnNONSTD() override;

  std::atomic<int> state{kGateDisconnected};

 protected:
  int SendBytes(const unsigned char* data, int length) override;
  void StampBefore() override;
};

class out : public io {
 public:
  // Closes the line first: its slots run on the library's thread until then, and they use the
  // parts of this object that go before the port's own destructor runs.
  ~out() override;
  // Hangs the line up when the library reports it up: connected, a zero byte and V_DISCONNECT
  // (state 27 until the disconnect event); else the handle is closed (state 22).
  void SetClose();
  // Moves what the line holds into `in`'s buffer, as much as fits; called by the data event and
  // by the task after it made room.
  void Pull();

  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnDISCONNECT() override;
  void OnERROR() override;

  in* peer = nullptr;
  int open_mode = 0;  // the AutoOpen value the task saw last
  std::atomic<bool> held_back{false};  // the line holds bytes that found no room
  // A client came while the line of the one before was still being hung up: the task dials
  // for it once the line is down.
  std::atomic<bool> dial_when_down{false};
};

// The socket side: a listening socket link, one client at a time.
class io2 : public Vconn, public gate_side {
 public:
  using gate_side::Write;  // the buffered write, not the link's

  io2();
  int Open();
  int Close();
  void OnCANWRITE() override;
  void OnNONSTD() override;

 protected:
  int SendBytes(const unsigned char* data, int length) override;
  bool SendsUnderLock() const override { return true; }
  void StampAfter() override;
};

class in : public io2 {
 public:
  in();
  ~in() override;
  // Disconnects the client (flag 0x20 and a shutdown both ways), or closes the listening link
  // when no client is connected; nothing when the link is closed or failed.
  void SetClose();
  // Waits at most `ms` for an event of the link or a wake-up from the line side, then runs the
  // link's processing pass with its slots.
  void Wait(int ms);
  // Wakes Wait (any thread).
  void Wake();
  bool OpenAndSound() const { return (flags & kVOpen) != 0 && (flags & (kVErrorSeen | kVPeerClosed)) == 0; }

  void OnCONNECT() override;
  void OnCANREAD() override;
  void OnDISCONNECT() override;
  void OnERROR() override;

  out* peer = nullptr;
  std::string allow = "127.0.0.1";  // peers that may use the bridge
  bool refused = false;              // the connected client is not allowed

 private:
  int wake_fd_ = -1;
};

}  // namespace vhost
