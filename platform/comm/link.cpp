// The common part of every link: buffers, parameters, errors, the event thread and the order in
// which events reach the callbacks.
#include "platform/comm/link.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/os/ascii_text.h"
#include "platform/os/thread_name.h"

namespace vcomm {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1: a result of 0 means the deadline has really passed, and poll
// is not spun with zero time-outs just before it. The cap keeps the value within an int.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Turns a single event bit into its slot in handlers_: 8 gives 3. A mask of several bits gives -1.
int KindIndex(int mask) {
  for (int i = 0; i < 7; ++i)
    if (mask == (1 << i)) return i;
  return -1;
}

// `out` must have room for kVTextMax + 1 bytes; longer text is cut.
void CopyText(const std::string& text, char* out) {
  size_t n = std::min<size_t>(text.size(), kVTextMax);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The name of a link's thread: the TCP port, the COM number or device, the message kind.
std::string ThreadLabel(const LinkAddress& s) {
  switch (s.kind) {
    case LinkAddress::kTcp: return "link tcp:" + std::to_string(s.port);
    case LinkAddress::kMoxsim: return "link moxsim:" + std::to_string(s.port);
    case LinkAddress::kSmtp: return "link smtp";
    case LinkAddress::kSms: return "link sms";
    case LinkAddress::kFax: return "link fax";
    case LinkAddress::kSerial:
    case LinkAddress::kModem:
      break;
  }
  // "/dev/ttyS0" becomes "ttyS0". Without a slash rfind gives npos, and npos + 1 wraps to 0, which
  // keeps the whole name.
  std::string line = s.com > 0 ? "COM" + std::to_string(s.com) : s.device.substr(s.device.rfind('/') + 1);
  return (s.kind == LinkAddress::kModem ? "modem " : "line ") + line;
}

}  // namespace

Link::Link(LinkAddress address) : address_(std::move(address)) {
  // Non-blocking, so that DrainWake cannot hang on a counter that is already zero.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Link::~Link() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Link::Start(int handle, std::shared_ptr<Link> self) {
  // Held until thread_id_ is stored: ThreadMain takes the same mutex first, so OnEventThread gives
  // the right answer from the first callback on.
  std::lock_guard<std::mutex> lock(mu_);
  handle_ = handle;
  self_ = std::move(self);
  thread_ = std::thread([this] { ThreadMain(); });
  thread_id_ = thread_.get_id();
}

void Link::ThreadMain() {
  { std::lock_guard<std::mutex> lock(mu_); }  // Start has stored the thread's handle
  vos::NameThisThread(ThreadLabel(address_));
  Run();
  // The line is finished: keep serving requests and delivering what is pending until closed.
  while (Wait(-1, 0, -1) >= 0) {
    // A hang-up asked for after Run has ended still gets its disconnect event, delivered by the
    // next Wait.
    if (TakeHangup() != 0) {
      std::lock_guard<std::mutex> lock(mu_);
      pend_disconnect_ = true;
    }
  }
  // The reference is moved out under the lock but released after it, because dropping the last one
  // destroys the Link and mu_ with it.
  std::shared_ptr<Link> keep;
  {
    std::lock_guard<std::mutex> lock(mu_);
    keep.swap(self_);
  }
  // `keep` may be the last owner: the link ends with this thread.
}

int Link::Close() {
  // Set before the Wake, so the woken thread is sure to see it.
  close_req_ = true;
  Wake();
  // A callback closing its own handle cannot join the thread it runs on. Detached, the thread
  // keeps the link alive through self_ until ThreadMain returns.
  if (OnEventThread()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
  return 1;
}

void Link::Wake() {
  // Many requests share one write to the eventfd: while the flag is set, a wake-up is already on
  // its way.
  if (wake_pending_.exchange(true)) return;
  uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;
}

// The counter is read before the flag is cleared: a Wake that comes in between then finds the
// flag still set and writes nothing, but the thread looks at every request after this anyway.
// The other order could consume that Wake's write and leave the flag set, and every later Wake
// would be skipped.
void Link::DrainWake() {
  uint64_t v;
  ssize_t n = ::read(wake_fd_, &v, sizeof v);
  (void)n;
  wake_pending_ = false;
}

// Events go out in this order of kinds: connect, data, writable, parameter change, error,
// disconnect; a kind without a callback keeps its event until one is registered.
void Link::Dispatch() {
  // Tested before each callback, so once a callback has closed the handle no further one is
  // called.
  while (!close_req_) {
    Handler h;
    int kind = -1;
    size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (pend_connect_ && HasHandler(0)) {
        pend_connect_ = false;
        kind = 0;
      } else if (data_new_ && !in_.Empty() && HasHandler(1)) {
        // Cleared before the callback runs, so input added during the call sets it again and is
        // not missed.
        data_new_ = false;
        before = in_.Size();
        // One-shot: LineUp and each successful Write of data arm it again. An empty buffer alone
        // therefore does not raise the event over and over.
        kind = 1;
      } else if (write_interest_ && connected_ && out_.Empty() && HasHandler(2)) {
        write_interest_ = false;
        kind = 2;
      } else if (!nonstd_.empty() && HasHandler(5)) {
        // Kept after the callback too; GetPar("NONSTD") returns this name until the next change is
        // delivered.
        nonstd_name_ = nonstd_.front();
        nonstd_.pop_front();
        kind = 5;
      } else if (pend_error_ && HasHandler(4)) {
        pend_error_ = false;
        kind = 4;
      } else if (pend_disconnect_ && HasHandler(3)) {
        pend_disconnect_ = false;
        kind = 3;
      } else {
        return;
      }
      // A copy, because the callback runs without mu_ and SetEvent may replace the entry
      // meanwhile.
      h = handlers_[kind];
    }
    h.proc(handle_, h.context);
    if (kind == 1) {
      // A reader that took part of the data is called again for the rest.
      std::lock_guard<std::mutex> lock(mu_);
      // With 100 bytes before and 60 after, the reader is called again; if it took nothing it is
      // not, which would loop for ever, and it waits for new input instead.
      if (!in_.Empty() && in_.Size() < before) data_new_ = true;
    }
  }
}

int Link::Wait(int fd, short events, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    Dispatch();
    if (close_req_) return -1;
    // Entry 0 is the wake-up, entry 1 the caller's descriptor, the rest the side channels. poll
    // ignores an entry whose descriptor is negative, which is how fd < 0 waits for requests only.
    pollfd p[2 + kSideMax] = {{wake_fd_, POLLIN, 0}, {fd, events, 0}};
    size_t sides = SideFds(p + 2);
    int r = ::poll(p, 2 + sides, timeout_ms < 0 ? -1 : MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (p[0].revents & POLLIN) DrainWake();
    if (close_req_) return -1;
    if (r > 0 && sides > 0) OnSide(p + 2, sides);
    // The descriptor's events win over a wake-up that came with them, and that wake-up is already
    // drained. Callers must therefore look at the request flags themselves, whatever this returns.
    if (fd >= 0 && p[1].revents != 0) return p[1].revents;
    if (p[0].revents & POLLIN) {
      Dispatch();
      return 0;
    }
    if (timeout_ms >= 0 && MsLeft(deadline) == 0) return 0;
  }
}

bool Link::Pause(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Taken before the Wait: a request ends Wait early and the loop goes on with what is left, and
    // when nothing is left one last pass still delivers pending events.
    int left = MsLeft(deadline);
    if (Wait(-1, 0, left) < 0) return false;
    if (left == 0) return true;
  }
}

int Link::AwaitConnect(int fd) {
  auto deadline = Clock::now() + std::chrono::milliseconds(DialWaitMs());
  for (;;) {
    int left = MsLeft(deadline);
    if (left <= 0) {
      Fail(kVErrSystem, "no connection within " + std::to_string(DialWaitMs() / 1000) + " s");
      return -1;
    }
    int r = Wait(fd, POLLOUT, left);
    if (r < 0) return -1;
    // Looked at before r, since Wait returns 0 for a request as well as for a time-out.
    if (TakeHangup() != 0) {
      LineDown();
      return -1;
    }
    if (r == 0) continue;
    // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
  }
}

// Clears both requests at once; when both are pending, abort wins.
int Link::TakeHangup() {
  bool abort = abort_req_.exchange(false);
  bool disconnect = disconnect_req_.exchange(false);
  return abort ? V_ABORT : disconnect ? V_DISCONNECT : 0;
}

Link::Outcome Link::DataLoop() {
  unsigned char buf[16384];
  Clock::time_point drain_deadline{};
  bool draining = false;
  for (;;) {
    Dispatch();
    if (close_req_) return Outcome::kClose;
    // Only looked at, not cleared: RunConnected takes the request afterwards and needs it to tell
    // an abort from a disconnect.
    if (abort_req_) {
      DropOutput();
      return Outcome::kAbort;
    }
    short events = 0;
    int fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fd = fd_;
      if (disconnect_req_) {
        // Fixed on the first pass that sees the request, so later passes do not prolong the
        // draining.
        if (!draining) drain_deadline = Clock::now() + std::chrono::milliseconds(WriteWaitMs());
        draining = true;
        if (out_.Empty() || MsLeft(drain_deadline) == 0) return Outcome::kDisconnect;
      }
      // When in_ is full the line is no longer read, and further data waits in the kernel until a
      // reader makes room.
      if (in_.Room() > 0) events |= POLLIN;
      if (!out_.Empty()) events |= POLLOUT;
      // Tells Read and the input flush that they must wake this thread, since poll is not watching
      // for input now.
      input_paused_ = in_.Room() == 0;
    }
    // With nothing to move the descriptor is left out altogether: poll reports POLLHUP and POLLERR
    // even when no events are asked for, and would return at once again and again.
    pollfd p[2 + kSideMax] = {{wake_fd_, POLLIN, 0}, {events != 0 ? fd : -1, events, 0}};
    size_t sides = SideFds(p + 2);
    int r = ::poll(p, 2 + sides, draining ? MsLeft(drain_deadline) : -1);
    // After EINTR the revents are still the zeros set above, so the pass does nothing and the loop
    // starts over.
    if (r < 0 && errno != EINTR) {
      Fail(kVErrSystem, "error " + std::to_string(errno) + " while poll()");
      return Outcome::kFailed;
    }
    if (p[0].revents & POLLIN) DrainWake();
    if (r > 0 && sides > 0) OnSide(p + 2, sides);
    short got = p[1].revents;
    if ((events & POLLOUT) && (got & (POLLOUT | POLLERR | POLLHUP))) {
      int e;
      {
        std::lock_guard<std::mutex> lock(mu_);
        e = FlushOutputLocked();
      }
      // EIO on a tty means that the line hung up. It is not raised as an error here; the read
      // below turns EIO into kDown.
      if (e != 0 && !(e == EIO && is_tty_)) {
        Fail(kVErrSystem, "error " + std::to_string(e) + " while writing to the line");
        return Outcome::kFailed;
      }
    }
    if ((events & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR))) {
      bool down = false;
      int failure = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        while (in_.Room() > 0) {
          // Never more than the room in in_, so no byte read from the line is lost.
          size_t want = std::min(sizeof buf, in_.Room());
          ssize_t n = ReadFd(fd_, buf, want);
          if (n > 0) {
            in_.Put(buf, static_cast<size_t>(n));
            data_new_ = true;
            // The chunk is already in in_ at this point, so the bytes that announce the end of the
            // line can still be read.
            if (OnInput(buf, static_cast<size_t>(n))) {
              down = true;
              break;
            }
            if (static_cast<size_t>(n) < want) break;  // drained: spare the read that says so
            continue;
          }
          if (n == 0 || errno == EIO || errno == ECONNRESET) {
            down = true;  // peer closed, or the far end of the line hung up
          } else if (errno == EINTR) {
            continue;
          } else if (errno != EAGAIN) {
            failure = errno;
          }
          break;
        }
      }
      if (failure != 0) {
        Fail(kVErrSystem, "error " + std::to_string(failure) + " while reading the line");
        return Outcome::kFailed;
      }
      if (down) {
        Dispatch();  // the data read before the end goes out first
        return Outcome::kDown;
      }
    }
  }
}

void Link::RunConnected() {
  switch (DataLoop()) {
    case Outcome::kDisconnect:
    case Outcome::kAbort:
      // Taking the request here also clears it, so it cannot act a second time on a later wait.
      // HangUp may take a while, hence the check for a close after it.
      HangUp(TakeHangup() == V_ABORT);
      if (!Closing()) LineDown();
      break;
    case Outcome::kDown:
      LineDown();
      break;
    // Neither case raises a disconnect event: a closed handle gets no more callbacks, and Fail has
    // already raised the error event.
    case Outcome::kClose:
    case Outcome::kFailed:
      break;
  }
}

void Link::HangUp(bool) {}

// Needs mu_ held. It also returns 0 when the line is full (EAGAIN), so callers must check out_ to
// learn whether everything has left. Only what the line accepted is dropped, so a partial write
// resumes at the right byte.
int Link::FlushOutputLocked() {
  while (!out_.Empty()) {
    size_t n;
    const unsigned char* p = out_.Front(&n);
    ssize_t w = WriteFd(fd_, p, n);
    if (w > 0) {
      out_.Drop(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return errno;
    break;
  }
  return 0;
}

ssize_t Link::ReadFd(int fd, void* buffer, size_t n) const {
  if (is_socket_) return ::recv(fd, buffer, n, MSG_DONTWAIT);
  return ::read(fd, buffer, n);
}

ssize_t Link::WriteFd(int fd, const void* data, size_t n) const {
  // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that could
  // end the process.
  if (is_socket_) return ::send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
  return ::write(fd, data, n);
}

// Goes past out_, so these bytes are not queued behind buffered output. False may come after part
// of `bytes` has been sent.
bool Link::SendRaw(const std::string& bytes, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  int fd = DataFd();
  while (done < bytes.size()) {
    ssize_t w = WriteFd(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    int left = MsLeft(deadline);
    if (left == 0) return false;
    // The wake-up descriptor is not polled here; slices of at most 100 ms let a close be noticed.
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, std::min(left, 100));
    if (close_req_) return false;
  }
  return true;
}

void Link::LineUp() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = true;
    // Arms the first writable event, which Dispatch delivers after the connect event.
    write_interest_ = true;
    pend_connect_ = true;
  }
  Dispatch();
}

void Link::MarkConnected() {
  std::lock_guard<std::mutex> lock(mu_);
  connected_ = true;
}

void Link::LineDown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = false;
    line_ok_ = false;
    pend_disconnect_ = true;
  }
  Dispatch();
}

void Link::Fail(int code, const std::string& text) {
  // Recorded before the event is raised, so the error callback finds the code and text through
  // Error.
  RecordError(code, text);
  {
    std::lock_guard<std::mutex> lock(mu_);
    connected_ = false;
    line_ok_ = false;
    pend_error_ = true;
  }
  Dispatch();
}

void Link::SetParam(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  params_[name] = value.substr(0, kVTextMax);
}

void Link::RaiseNonstd(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // At the limit the oldest undelivered change gives way to the new one.
    if (nonstd_.size() >= kNonstdMax) nonstd_.pop_front();
    nonstd_.push_back(name);
  }
  // On the event thread no wake-up is needed: Wait and DataLoop call Dispatch before they poll.
  if (!OnEventThread()) Wake();
}

void Link::PutInput(const void* data, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (in_.Put(data, n) > 0) data_new_ = true;
}

void Link::DropOutput() {
  std::lock_guard<std::mutex> lock(mu_);
  out_.Clear();
  // out_ holds only what has not been written yet; this also discards what the tty driver still
  // has queued.
  if (is_tty_ && fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

void Link::SetDataFd(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  fd_ = fd;
}

int Link::DataFd() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fd_;
}

int Link::RecordError(int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  error_code_ = code;
  error_text_ = text.substr(0, kVTextMax);
  return code;
}

// Does not wait: 0 means that no input is buffered, not that the line has ended.
int Link::Read(void* buffer, int size) {
  if (size < 0 || (buffer == nullptr && size > 0)) return RecordError(kVErrValue, "bad read buffer");
  bool wake = false;
  size_t n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = in_.Take(buffer, static_cast<size_t>(size));
    wake = input_paused_ && n > 0;
    if (wake) input_paused_ = false;
  }
  if (wake && !OnEventThread()) Wake();
  return static_cast<int>(n);
}

// Waits for room for all of it (at most the write wait), so that writers on several threads
// never split each other's blocks; what has not found room by then makes a short count.
int Link::Write(const void* data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) return RecordError(kVErrValue, "bad write buffer");
  if (length == 0) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t len = static_cast<size_t>(length);
  // Taken before mu_ and kept through all the waiting, while mu_ is released between attempts so
  // that the event thread and readers can go on.
  std::lock_guard<std::mutex> serial(write_serial_);
  // Starts after write_serial_ is obtained, so time spent behind another writer does not count.
  auto deadline = Clock::now() + std::chrono::milliseconds(WriteWaitMs());
  size_t done = 0;
  for (;;) {
    int fd;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!connected_) {
        // RecordError locks mu_ itself, and the mutex is not recursive.
        lock.unlock();
        return RecordError(kVErrNotConnected, "port not connected");
      }
      fd = fd_;
      int e = FlushOutputLocked();
      // A direct write is allowed only when nothing older is buffered; otherwise the new bytes
      // would overtake it.
      if (e == 0 && out_.Empty()) {
        ssize_t w = WriteFd(fd, p + done, len - done);
        if (w > 0) done += static_cast<size_t>(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR) e = errno;
      }
      if (e != 0) {
        lock.unlock();
        return RecordError(kVErrSystem, "error " + std::to_string(e) + " while writing to the line");
      }
      // A block that fits the buffer goes in whole or waits; a larger one goes in as room comes.
      if (len - done <= out_.Room() || len > kOutputMax) done += out_.Put(p + done, len - done);
      // Suppose 10000 bytes, of which the line took 4000 directly, and 5000 free in out_: the
      // remaining 6000 do not fit, so the loop waits, and at the deadline it returns 4000.
      bool finished = done == len || (MsLeft(deadline) == 0 && done > 0);
      if (finished) {
        write_interest_ = true;
        // The event thread is needed either to send what is still buffered or to raise the
        // writable event.
        bool wake = !out_.Empty() || HasHandler(2);
        lock.unlock();
        if (wake && !OnEventThread()) Wake();
        return static_cast<int>(done);
      }
    }
    int left = MsLeft(deadline);
    if (left == 0) {
      if (done == 0 && len <= kOutputMax) {
        // Room for part of it only: take that part rather than nothing.
        std::lock_guard<std::mutex> lock(mu_);
        done = out_.Put(p, len);
        if (done > 0) {
          write_interest_ = true;
          if (!OnEventThread()) Wake();
          return static_cast<int>(done);
        }
      }
      return RecordError(kVErrSystem, "the line took no data within " + std::to_string(WriteWaitMs()) + " ms");
    }
    // Short slices, because the next pass must also notice a line that went down or room that the
    // event thread made in out_.
    pollfd pf{fd, POLLOUT, 0};
    ::poll(&pf, 1, std::min(left, 50));
  }
}

int Link::GetPar(const char* name, char* value) {
  if (name == nullptr || value == nullptr) return kVErrValue;
  // At most 64 characters of the name are looked at, with case and outer blanks ignored. Names
  // stored by SetParam win over GetLinePar, which is called without mu_.
  std::string key = vos::UpperAscii(vos::Trim(std::string_view(name, strnlen(name, 64))));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (key == "NONSTD") {
      CopyText(nonstd_name_, value);
      return 1;
    }
    auto it = params_.find(key);
    if (it != params_.end()) {
      CopyText(it->second, value);
      return 1;
    }
  }
  std::string v;
  if (!GetLinePar(key, &v)) return kVErrParam;
  CopyText(v, value);
  return 1;
}

int Link::SetPar(const char* parameter) {
  if (parameter == nullptr) return kVErrValue;
  // Reads at most two characters past the limit, enough for the check below to recognise an
  // overlong text without scanning to its end.
  std::string_view text(parameter, strnlen(parameter, 2 * kVTextMax + 2));
  size_t eq = text.find('=');
  if (eq == std::string_view::npos || text.size() > 2 * kVTextMax)
    return RecordError(kVErrValue, "a parameter is set as NAME=VALUE");
  // Split at the first '=', so " a = b=c " sets A to "b=c".
  std::string name = vos::UpperAscii(vos::Trim(text.substr(0, eq)));
  std::string value(vos::Trim(text.substr(eq + 1)));
  int r = SetLinePar(name, value);
  if (r < 0) return r;
  RaiseNonstd(name);
  return 1;
}

int Link::SetLinePar(const std::string& name, const std::string&) {
  return RecordError(kVErrParam, "parameter " + name.substr(0, 64) + " is not known to this link");
}

bool Link::GetLinePar(const std::string&, std::string*) { return false; }

bool Link::OnInput(const unsigned char*, size_t) { return false; }

size_t Link::SideFds(pollfd*) { return 0; }

void Link::OnSide(const pollfd*, size_t) {}

int Link::Ctl(int code, int value) {
  // Out-of-range values leave the old setting in place. A wait in this class that is already
  // running keeps the deadline it worked out at its start.
  auto set = [&](std::atomic<int>& field, int lo, int hi) {
    if (value < lo || value > hi)
      return RecordError(kVErrValue, "value " + std::to_string(value) + " out of range for this code");
    field = value;
    return 1;
  };
  switch (code) {
    case V_DISCONNECT:
      // Returns 1 for the request alone; the event thread carries it out later, and the disconnect
      // event tells when.
      disconnect_req_ = true;
      Wake();
      return 1;
    case V_ABORT:
      abort_req_ = true;
      Wake();
      return 1;
    case kVCtlGuardTime: return set(guard_ms_, 0, 60000);
    case kVCtlWriteWait: return set(write_wait_ms_, 0, 600000);
    case kVCtlAnswerWait: return set(answer_ms_, 1, 600000);
    case kVCtlDialWait: return set(dial_wait_s_, 0, 3600);
    case kVCtlFlushInput: {
      std::lock_guard<std::mutex> lock(mu_);
      in_.Clear();
      data_new_ = false;
      if (is_tty_ && fd_ >= 0) {
        ::tcflush(fd_, TCIFLUSH);
      } else if (connected_ && fd_ >= 0) {
        // What waits in the socket now; bytes arriving later are new input.
        int pending = 0;
        ::ioctl(fd_, FIONREAD, &pending);
        unsigned char scratch[4096];
        while (pending > 0) {
          ssize_t n = ReadFd(fd_, scratch, std::min(sizeof scratch, static_cast<size_t>(pending)));
          if (n <= 0) break;
          pending -= static_cast<int>(n);
        }
      }
      // The flush made room just as a Read would, so the event thread has to start watching for
      // input again.
      if (input_paused_) {
        input_paused_ = false;
        if (!OnEventThread()) Wake();
      }
      return 1;
    }
    default:
      return kVErrCode;
  }
}

int Link::Stat(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  switch (code) {
    case kVStatPending: return static_cast<int>(in_.Size());
    case kVStatLineUp: return line_ok_ ? 1 : 0;
    default: return kVErrCode;
  }
}

int Link::SetEvent(int mask, VEventProc proc, void* context) {
  if (mask <= 0 || mask > 127) return RecordError(kVErrValue, "bad event mask");
  {
    std::lock_guard<std::mutex> lock(mu_);
    // One call may set several kinds: mask 5 has bits 1 and 4 and fills slots 0 and 2. A null proc
    // removes the callback, and events of that kind are then held back.
    for (int bit = 1; bit <= 64; bit <<= 1)
      if (mask & bit) handlers_[KindIndex(bit)] = Handler{proc, context};
  }
  // An event kept for want of a callback can go out now, without waiting for other activity.
  if (!OnEventThread()) Wake();
  return 1;
}

int Link::Error(char* text) {
  std::lock_guard<std::mutex> lock(mu_);
  // Reading the error does not clear it; code and text are taken under one lock and so belong
  // together.
  if (text != nullptr) CopyText(error_code_ != 0 ? error_text_ : std::string("NO ERROR"), text);
  return error_code_;
}

}  // namespace vcomm
