// One open link of the communications library: its device or socket, bounded input and output
// buffers, parameters, last error, event callbacks and the event thread that moves the data and
// calls the callbacks. The link kinds (TCP, serial line, AT modem) derive from it and give the
// thread its work (Run): bring the line up, move data with DataLoop, hang up when asked.
//
// Locking: mu_ guards every field below that other threads touch; callbacks are called without
// it, so they may call any operation, including Vclose of their own handle. write_serial_ keeps
// the bytes of one Vwrite together when several threads write at once.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comm/byte_ring.h"
#include "platform/comm/comm.h"
#include "platform/comm/link_address.h"

namespace vcomm {

class Link {
 public:
  static constexpr size_t kInputMax = 64 * 1024;
  static constexpr size_t kOutputMax = 64 * 1024;
  static constexpr size_t kNonstdMax = 64;  // parameter changes kept for the NONSTD event

  explicit Link(LinkAddress address);
  virtual ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the device or socket on the calling thread: 1, or a negative code (error recorded).
  virtual int Open() = 0;
  // Starts the event thread, which keeps `self` alive until it ends.
  void Start(int handle, std::shared_ptr<Link> self);
  // Stops the event thread (waits for it unless called on it). Returns 1.
  int Close();

  int Read(void* buffer, int size);
  int Write(const void* data, int length);
  int GetPar(const char* name, char* value);
  int SetPar(const char* parameter);
  int Ctl(int code, int value);
  int Stat(int code);
  int SetEvent(int mask, VEventProc proc, void* context);
  int Error(char* text);

  // Records the last error; returns the code. Any thread, mu_ not held.
  int RecordError(int code, const std::string& text);

 protected:
  enum class Outcome { kClose, kDisconnect, kAbort, kDown, kFailed };

  // The link's life on the event thread.
  virtual void Run() = 0;
  // COM.* and other line parameters of the kind (mu_ not held): Vsetpar's work (1 or a negative
  // code) and Vgetpar's (true when known).
  virtual int SetLinePar(const std::string& name, const std::string& value);
  virtual bool GetLinePar(const std::string& name, std::string* value);
  // Sees every chunk read in DataLoop (mu_ held); true when it shows the line has gone down.
  virtual bool OnInput(const unsigned char* data, size_t n);
  // Descriptors the kind serves beside its line on the event thread (a control channel): fills
  // at most kSideMax entries and returns their count. Wait and DataLoop poll them too and hand
  // the entries that became ready to OnSide (mu_ not held).
  static constexpr size_t kSideMax = 2;
  virtual size_t SideFds(pollfd* fds);
  virtual void OnSide(const pollfd* fds, size_t n);

  // Moves data both ways and delivers the events until the handle is closed, a hang-up is
  // asked for (after pending output has left, within the write wait), the line goes down or
  // fails. Event thread.
  Outcome DataLoop();
  // The connected phase of every kind: DataLoop, then the kind's HangUp when one was asked
  // for, and the disconnect event.
  void RunConnected();
  // Ends the connection the kind's way (abort: pending output is already dropped).
  virtual void HangUp(bool abort);
  // Waits until `fd` reports `events` (fd < 0: only requests), a request comes or `timeout_ms`
  // passes (-1 = no limit), delivering pending events meanwhile. Returns the fd's events, 0 on
  // a time-out or a request, -1 when the handle is being closed.
  int Wait(int fd, short events, int timeout_ms);
  // Waits `ms` while delivering events; false when the handle is being closed.
  bool Pause(int ms);
  // Waits within the dial wait for the non-blocking connect of socket `fd` to end. 0 when it is
  // connected; the connect's errno (not raised) when it failed; -1 when the wait ran out (error
  // raised), a hang-up was asked (line down) or the handle is being closed.
  int AwaitConnect(int fd);
  // Takes a pending hang-up request: 0 none, V_DISCONNECT or V_ABORT.
  int TakeHangup();
  bool HangupAsked() const { return disconnect_req_ || abort_req_; }
  bool Closing() const { return close_req_; }

  // State changes made on the event thread; the events follow in order.
  void LineUp();
  // Lets data flow before the connect event is raised (a line that is up once it is open).
  void MarkConnected();
  void LineDown();
  void Fail(int code, const std::string& text);
  void SetParam(const std::string& name, const std::string& value);
  void RaiseNonstd(const std::string& name);
  void PutInput(const void* data, size_t n);
  void DropOutput();
  void SetDataFd(int fd);
  int DataFd() const;
  ssize_t ReadFd(int fd, void* buffer, size_t n) const;
  ssize_t WriteFd(int fd, const void* data, size_t n) const;
  // Writes `bytes` straight to the line, waiting for room at most `timeout_ms`. False on
  // failure or close.
  bool SendRaw(const std::string& bytes, int timeout_ms);

  int GuardMs() const { return guard_ms_; }
  int WriteWaitMs() const { return write_wait_ms_; }
  int AnswerWaitMs() const { return answer_ms_; }
  int DialWaitMs() const {
    int s = dial_wait_s_;
    return (s > 0 ? s : address_.wait_seconds) * 1000;
  }
  bool OnEventThread() const { return std::this_thread::get_id() == thread_id_; }

  LinkAddress address_;
  bool is_socket_ = false;
  bool is_tty_ = false;

 private:
  void ThreadMain();
  void Dispatch();
  void Wake();
  void DrainWake();
  int FlushOutputLocked();  // 0 or an errno
  bool HasHandler(int kind) const { return handlers_[kind].proc != nullptr; }

  struct Handler {
    VEventProc proc = nullptr;
    void* context = nullptr;
  };

  int handle_ = 0;
  std::thread thread_;
  std::thread::id thread_id_;
  std::shared_ptr<Link> self_;  // held by the event thread
  int wake_fd_ = -1;
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> close_req_{false}, disconnect_req_{false}, abort_req_{false};
  std::atomic<int> guard_ms_{1000}, write_wait_ms_{1000}, answer_ms_{3000}, dial_wait_s_{0};

  mutable std::mutex mu_;
  std::mutex write_serial_;
  int fd_ = -1;
  bool line_ok_ = true;      // open and neither failed nor down
  bool connected_ = false;   // up: data may flow
  bool input_paused_ = false;
  ByteRing in_{kInputMax};
  ByteRing out_{kOutputMax};
  Handler handlers_[7];
  bool pend_connect_ = false, pend_disconnect_ = false, pend_error_ = false;
  bool data_new_ = false, write_interest_ = false;
  std::deque<std::string> nonstd_;
  std::string nonstd_name_;
  std::map<std::string, std::string> params_;
  int error_code_ = 0;
  std::string error_text_;
};

}  // namespace vcomm
