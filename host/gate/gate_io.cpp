// The sides of the GATE line bridge: buffers, writes with their console dump, and the event slots
// of the line (on the library's thread) and of the socket (on the task thread).
#include "host/gate/gate_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/base/thread_log.h"
#include "host/gate/gate_dump.h"
#include "host/gate/gate_settings.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vhost {

uint64_t GateTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// ---- Both sides ---------------------------------------------------------------------------

gate_side::gate_side(const char* direction) : buf_(kWriteBuffer) {
  std::snprintf(this->direction, sizeof this->direction, "%s", direction);
}

void gate_side::Log(const char* fmt, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  uint64_t tick = GateTick();
  char head[32];
  std::snprintf(head, sizeof head, "%04d.%03d %s ", static_cast<int>(tick / 1000 % 10000),
                static_cast<int>(tick % 1000), direction);
  Console(std::string(head) + text + "\n");
}

void gate_side::Console(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  CCputs(task, text.c_str());
}

void gate_side::SetLink(const char* text, _task* owner) {
  task = owner;
  std::snprintf(link, sizeof link, "%s", text);
}

int gate_side::Add4Write(const void* data, int length) {
  if (length <= 0) return 1;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (fill_ + length < kWriteBuffer) {
      std::memcpy(buf_.data() + fill_, data, static_cast<size_t>(length));
      fill_ += length;
      return 1;
    }
  }
  Log("*** WRITE BUFFER OVERFLOW!");
  return 0;
}

void gate_side::ClearBuf() {
  std::lock_guard<std::mutex> guard(lock);
  fill_ = 0;
}

int gate_side::Room() { return kWriteBuffer - 1 - fill_; }

int gate_side::Fill() { return fill_; }

// The socket side sends under its lock, from the task thread and from the line's thread, which
// flushes what it has just appended itself instead of waiting for the task. The line side's write
// may wait for room in the library, whose thread needs the lock for its slots meanwhile: it is
// written without the lock, by the task thread only, so the bytes [0, fill) stay put meanwhile
// (the other threads only append behind them).
int gate_side::Write(const void* data, int length) {
  if (data != nullptr && length > 0) Add4Write(data, length);
  if (fill_ == 0 || !connected) return 1;
  std::unique_lock<std::mutex> guard(lock);
  int fill = fill_;
  if (fill == 0 || !connected) return 1;
  if (!SendsUnderLock()) guard.unlock();
  StampBefore();
  int n = SendBytes(buf_.data(), fill);
  StampAfter();
  if (n > 0) {
    written += static_cast<uint32_t>(n);
    KeepForDump(buf_.data(), n);
    if (!guard.owns_lock()) guard.lock();
    std::memmove(buf_.data(), buf_.data() + n, static_cast<size_t>(fill_ - n));
    fill_ -= n;
  }
  int failure = last_failure_;
  last_failure_ = n > 0 ? 1 : n;
  writable = 0;
  if (guard.owns_lock()) guard.unlock();
  if (n > 0) {
    if (n != fill) Log("Write(): ok=%d iBf=%d", n, fill);
  } else if (n != failure) {
    Log("Vwrite() error %d", n);
  }
  return 1;
}

void gate_side::KeepForDump(const unsigned char* data, int n) {
  // The console keeps its last 64 KiB, the dump of about 15 KiB of bytes; more is kept only
  // for the task's log file.
  size_t keep = FileLogSwitch ? kDumpKeepLogged : kDumpKeepShown;
  size_t count = static_cast<size_t>(n);
  std::lock_guard<std::mutex> guard(dump_lock_);
  if (count >= keep) {
    dump_skipped_ += dump_pending_.size() + count - keep;
    dump_pending_.clear();
    data += count - keep;
    count = keep;
  } else if (dump_pending_.size() + count > keep) {
    size_t drop = dump_pending_.size() + count - keep;
    dump_pending_.erase(0, drop);
    dump_skipped_ += drop;
  }
  dump_pending_.append(reinterpret_cast<const char*>(data), count);
  dump_waiting_ = true;
}

// The bytes and their text stay in buffers of the side from pass to pass: a pass that
// allocated and freed them again would have the allocator hand the pages back and forth.
void gate_side::DumpWritten() {
  if (!dump_waiting_) return;
  size_t skipped;
  {
    std::lock_guard<std::mutex> guard(dump_lock_);
    dump_waiting_ = false;
    dump_taken_.swap(dump_pending_);  // dump_pending_ gets the emptied buffer of the last pass
    skipped = dump_skipped_;
    dump_skipped_ = 0;
  }
  if (!dump_taken_.empty()) {
    dump_text_.clear();
    if (skipped > 0) dump_text_.append("*** " + std::to_string(skipped) + " bytes more written, not dumped\n");
    AppendDump(&dump_text_, "", dump_taken_.data(), dump_taken_.size(), DumpChars::kGate);
    Console(dump_text_);
  }
  dump_taken_.clear();
}

template <class GetPar>
void gate_side::LogNonstd(GetPar getpar) {
  char name[256] = "", value[256] = "";
  if (getpar("NONSTD", name) < 1 || name[0] == '\0') return;
  int r = getpar(name, value);
  if (r < 1) {
    Log("%s = <err %d while read event>", name, r);
  } else {
    Log("%s = %s", name, value);
  }
}

// ---- Line side ----------------------------------------------------------------------------

io::io() : gate_side("-->") {}

int io::Open() {
  writable = 0;
  state = kGateConnecting;
  int r = _internal_vopen(link);
  Log("Vopen(%s) %d", link, r);
  if (r <= 0) state = kGateDisconnected;
  // Nothing consults the writable flag (a write waits for room in the library itself), and its
  // event would wake the line's thread after every write: the line takes no writable events.
  if (r > 0) ::Vsetevent(r, 4, nullptr, nullptr);
  return r;
}

int io::Close() {
  int r = Vclose();
  Log("Vclose(%s) %d", link, r);
  state = kGateDisconnected;
  return r;
}

void io::OnNONSTD() {
  LogNonstd([this](const char* name, char* value) { return Vgetpar(name, value); });
}

int io::SendBytes(const unsigned char* data, int length) { return Vwrite(data, length); }

void io::StampBefore() {
  uint64_t now = GateTick();
  write_ms = now;
  activity_ms = now;
}

out::~out() { Vclose(); }

void out::SetClose() {
  if (Vstat(kVStatLineUp) <= 0) return;
  write_ms = GateTick();
  if (connected) {
    CCprintf(task, "\n*** Send V_DISCONNECT to '%s'\n", link);
    const unsigned char zero = 0;
    Vwrite(&zero, 1);
    state = kGateDisconnecting;  // before the request: its disconnect event may come at once
    Vctl(V_DISCONNECT, 0);
  } else {
    Close();
  }
}

void out::Pull() {
  in* side = peer;
  int n = 0;
  bool dropped = false;
  bool line_before = false;
  {
    std::lock_guard<std::mutex> guard(side->lock);
    for (;;) {
      int got;
      // A line still held for the client before gives the client now none of its bytes.
      line_before = dial_when_down;
      if (!side->connected || line_before) {
        // No client: what the line sends has nowhere to go.
        unsigned char scratch[kReadChunk];
        got = Vread(scratch, sizeof scratch);
        dropped = true;
      } else {
        int want = std::min(kReadChunk, kWriteBuffer - 1 - side->fill_);
        if (want == 0) {
          // The rest waits in the library; the task pulls it once it has made room.
          if (Vstat(kVStatPending) > 0) held_back = true;
          break;
        }
        got = Vread(side->buf_.data() + side->fill_, want);
        if (got > 0) side->fill_ += got;
      }
      if (got <= 0) break;
      n += got;
    }
  }
  if (n <= 0) return;
  received += static_cast<uint32_t>(n);
  activity_ms = GateTick();
  if (dropped) {
    Log("%d bytes readed&ignored because %s", n,
        line_before ? "Link still held for the client before" : "Incom not connected");
    return;
  }
  side->Write(nullptr, 0);
  if (side->Fill() > 0) side->Wake();  // the rest goes when the socket has room
}

void out::OnCONNECT() {
  uint64_t now = GateTick();
  since_ms = now;
  activity_ms = now;
  write_ms = now;
  connected = 1;
  state = kGateConnected;
  Log("CONNECT (Link)");
}

void out::OnCANREAD() {
  Pull();
}

void out::OnDISCONNECT() {
  Log("DISCONNECT (Link)");
  connected = 0;
  Close();
  if (dial_when_down) peer->Wake();
}

void out::OnERROR() {
  char text[kVTextMax + 1] = "";
  Verror(text);
  Log("ERROR (Link) %s", text);
  connected = 0;
  Close();
  if (dial_when_down) peer->Wake();
}

// ---- Socket side --------------------------------------------------------------------------

io2::io2() : gate_side("<--") {}

int io2::Open() {
  writable = 0;
  int r = _Vopen(link);
  Log("Vopen(%s) %d", link, r);
  return r;
}

int io2::Close() {
  int r;
  {
    // The line's thread sends under the lock: the socket closes only while it cannot.
    std::lock_guard<std::mutex> guard(lock);
    connected = 0;
    r = Vclose();
  }
  Log("Vclose(%s) %d", link, r);
  return r;
}

void io2::OnCANWRITE() { writable = 1; }

void io2::OnNONSTD() {
  LogNonstd([this](const char* name, char* value) { return Vgetpar(name, value); });
}

// Vwrite of the link without its error slot, which takes the lock held here: a failed socket
// reports itself to the task's next processing pass.
int io2::SendBytes(const unsigned char* data, int length) {
  int sock = DataSocket();
  if (sock < 0) return kVNotConnected;
  ssize_t n = ::send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kVNotConnected;
  bytes_sent += static_cast<uint64_t>(n);
  return static_cast<int>(n);
}

void io2::StampAfter() {
  uint64_t now = GateTick();
  write_ms = now;
  activity_ms = now;
}

in::in() { wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

in::~in() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void in::SetClose() {
  if (!OpenAndSound()) return;
  activity_ms = GateTick();
  if (connected) {
    CCprintf(task, "\n*** Send V_DISCONNECT to '%s'\n", link);
    Vctl(V_DISCONNECT, 0);
  } else {
    Close();
  }
}

// One poll serves the wait and the link's pass: the pass dispatches what it saw of the socket.
void in::Wait(int ms) {
  pollfd p[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
  bool watched = Watched(&p[1]);
  if (watched && WritableKnown()) ms = 0;  // the writable event is due without asking
  // Bytes waiting for the socket: its room wakes the wait too.
  if (watched && connected && Fill() > 0) p[1].events |= POLLOUT;
  int r = ::poll(p, 2, ms);
  if (r > 0 && (p[0].revents & POLLIN)) {
    uint64_t count;
    ssize_t n = ::read(wake_fd_, &count, sizeof count);
    (void)n;
  }
  if (!watched) return;
  if (WritableKnown()) {
    DispatchWritable(1);
  } else if (r < 0) {
    if (errno != EINTR) SetError(1, kVSocketError, "error %d while select()", errno);
  } else if (p[1].revents != 0) {
    Dispatch(p[1], 1);
  }
}

void in::Wake() {
  uint64_t one = 1;
  ssize_t r = ::write(wake_fd_, &one, sizeof one);
  (void)r;
}

void in::OnCONNECT() {
  received = 0;
  written = 0;
  char when[64] = "";
  std::time_t now = std::time(nullptr);
  std::tm local;
  if (localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
  DebugMsg("----------------------------  %s", when);
  // Bytes of a line come in small pieces: each goes out at once, not held back for the
  // acknowledgement of the one before.
  int one = 1;
  ::setsockopt(DataSocket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Log("CONNECT (Incom)");
  char address[16] = "?";
  GetPeer(address, nullptr, nullptr, nullptr);
  refused = !PeerAllowed(allow, address);
  if (refused) {
    // Only the peers of the allow-list may use the line or make the bridge dial out: this one
    // never counts as connected, so nothing of the line reaches it.
    Log("*** client %s is not in GATE.Allow: disconnect", address);
    ::Log(2, (std::string("@2GATE: клиент ") + address + " не допущен").c_str());
    Vctl(V_DISCONNECT, 0);
    return;
  }
  // A line still held by the client before (hanging up, or dialling for it) opens nothing now:
  // the task dials once it is down, so this client is not left without a line. That is known
  // before the client counts as connected, so no byte of the held line reaches it meanwhile.
  if (peer->open_mode > 0 && peer->Open() == 0) peer->dial_when_down = true;
  connected = 1;
}

void in::OnCANREAD() {
  unsigned char scratch[kReadChunk];
  int n;
  // A line still held for the client before is not this client's: nothing goes into it.
  if (refused || !peer->connected || peer->dial_when_down) {
    n = Vread(scratch, sizeof scratch);
    if (n > 0) received += static_cast<uint32_t>(n);
    if (n > 0 && !refused) Log("%d bytes readed&ignored because Link not opened", n);
    return;
  }
  {
    // As much as the line side's buffer holds; the rest waits in the socket.
    std::lock_guard<std::mutex> guard(peer->lock);
    int want = std::min(kReadChunk, kWriteBuffer - 1 - peer->fill_);
    if (want == 0) return;
    n = Vread(peer->buf_.data() + peer->fill_, want);
    if (n > 0) peer->fill_ += n;
  }
  if (n > 0) {
    received += static_cast<uint32_t>(n);
    activity_ms = GateTick();
  }
}

void in::OnDISCONNECT() {
  Log("DISCONNECT (Incom)");
  peer->dial_when_down = false;
  if (peer->open_mode > 0 && !refused) peer->SetClose();
  Close();
}

void in::OnERROR() {
  char text[256] = "";
  Verror(text);
  Log("ERROR (Incom) %s", text);
  peer->dial_when_down = false;
  Close();
}

}  // namespace vhost
