// The sides of the GATE line bridge: buffers, writes with their console dump, and the event slots
// of the line (on the library's thread) and of the socket (on the task thread).
#include "host/gate_io.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/thread_log.h"
#include "host/gate_dump.h"
#include "host/gate_settings.h"
#include "host/taskserv.h"
#include "platform/core/volmora.h"

// Milliseconds of the monotonic clock, so the difference of two stamps is not disturbed when the
// wall clock is set. 12 s and 345678901 ns give 12345.
uint64_t GateTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// ---- Both sides ---------------------------------------------------------------------------

gate_side::gate_side(const char* direction) : buf_(kWriteBuffer) {
  std::snprintf(this->direction, sizeof this->direction, "%s", direction);
}

// Ends in Console, which takes this side's mutex. That mutex is not recursive, so a caller must
// have released it first; Add4Write leaves its locked block before it reports an overflow.
void gate_side::Log(const char* fmt, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  uint64_t tick = GateTick();
  char head[32];
  // Seconds wrap at 10000 to keep the column width: tick 12345678 prints as "2345.678".
  std::snprintf(head, sizeof head, "%04d.%03d %s ", static_cast<int>(tick / 1000 % 10000),
                static_cast<int>(tick % 1000), direction);
  Console(std::string(head) + text + "\n");
}

void gate_side::Console(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  CCputs(task, text.c_str());
}

// Must run before Open, which opens the text stored here and logs to the task stored here.
void gate_side::SetLink(const char* text, _task* owner) {
  task = owner;
  std::snprintf(link, sizeof link, "%s", text);
}

// All or nothing: a block that does not fit whole is not stored at all and gives 0. An empty block
// counts as success.
int gate_side::Add4Write(const void* data, int length) {
  if (length <= 0) return 1;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The strict comparison leaves one byte of the buffer unused, the same limit that Room and
    // both read paths count with as kWriteBuffer - 1.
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

// The answer holds only for the moment of the call, since another thread may append as soon as the
// mutex is free.
int gate_side::Room() {
  std::lock_guard<std::mutex> guard(lock);
  return kWriteBuffer - 1 - fill_;
}

int gate_side::Fill() {
  std::lock_guard<std::mutex> guard(lock);
  return fill_;
}

// Only the task thread writes and takes bytes out of the front of the buffer; the line side's
// thread only appends behind them. So the bytes [0, fill) stay put while they are written
// without the lock, which the library's own threads may need meanwhile.
int gate_side::Write(const void* data, int length) {
  // New bytes queue behind those still waiting, which keeps the stream in order. A null pointer
  // just sends what is already there.
  if (data != nullptr && length > 0) Add4Write(data, length);
  int fill = Fill();
  // Without a connection the bytes stay in the buffer for a later call.
  if (fill == 0 || !connected) return 1;
  StampBefore();
  int n = SendBytes(buf_.data(), fill);
  StampAfter();
  std::string dump;
  if (n > 0) {
    written += static_cast<uint32_t>(n);
    if (n != fill) Log("Write(): ok=%d iBf=%d", n, fill);
    // The dump is made before the move below, which overwrites the bytes just sent.
    AppendDump(&dump, "", buf_.data(), static_cast<size_t>(n), DumpChars::kGate);
    {
      std::lock_guard<std::mutex> guard(lock);
      // Counts with the current fill_, not the earlier copy: if 60 of 100 bytes were sent while 20
      // more arrived, fill_ is 120 and 60 bytes move to the front.
      std::memmove(buf_.data(), buf_.data() + n, static_cast<size_t>(fill_ - n));
      fill_ -= n;
    }
    // A value no failure can have, as failures are zero or negative. A repeated error is thus
    // logged once, but logged again after a successful write.
    last_failure_ = 1;
    Console(dump);
  } else if (n != last_failure_) {
    Log("Vwrite() error %d", n);
    last_failure_ = n;
  }
  // Cleared after each attempt, failed ones too; the next CANWRITE event sets it again.
  writable = 0;
  return 1;
}

// Two lookups: "NONSTD" yields the name of the parameter that the event concerns, and that name
// then yields its value.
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
  // Set before the call, so that a CONNECT event arriving while it runs is not overwritten
  // afterwards.
  state = kGateConnecting;
  int r = _internal_vopen(link);
  Log("Vopen(%s) %d", link, r);
  if (r <= 0) state = kGateDisconnected;
  return r;
}

int io::Close() {
  int r = Vclose();
  Log("Vclose(%s) %d", link, r);
  state = kGateDisconnected;
  return r;
}

void io::OnCANWRITE() { writable = 1; }

void io::OnNONSTD() {
  LogNonstd([this](const char* name, char* value) { return Vgetpar(name, value); });
}

int io::SendBytes(const unsigned char* data, int length) { return Vwrite(data, length); }

// Taken before the send, so the time spent inside the write already counts as elapsed.
void io::StampBefore() {
  uint64_t now = GateTick();
  write_ms = now;
  activity_ms = now;
}

// A connected line is only asked to disconnect, and OnDISCONNECT closes it later; one that is not
// yet connected is closed at once.
void out::SetClose() {
  if (Vstat(kVStatLineUp) <= 0) return;
  write_ms = GateTick();
  if (connected) {
    CCprintf(task, "\n*** Send V_DISCONNECT to '%s'\n", link);
    const unsigned char zero = 0;
    Vwrite(&zero, 1);
    Vctl(V_DISCONNECT, 0);
    state = kGateDisconnecting;
  } else {
    Close();
  }
}

void out::Pull() {
  in* side = peer;
  int n = 0;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> guard(side->lock);
    if (!side->connected) {
      // No client: what the line sends has nowhere to go.
      unsigned char scratch[kReadChunk];
      n = Vread(scratch, sizeof scratch);
      dropped = true;
    } else {
      // Reads straight into the tail of the client's buffer, so the mutex must stay held through
      // Vread: otherwise Write could shift the bytes and move the tail meanwhile.
      int want = std::min(kReadChunk, kWriteBuffer - 1 - side->fill_);
      if (want == 0) {
        // With no room nothing is read; the flag records that line data was left waiting.
        held_back = true;
        return;
      }
      n = Vread(side->buf_.data() + side->fill_, want);
      if (n > 0) side->fill_ += n;
    }
  }
  if (n <= 0) return;
  received += static_cast<uint32_t>(n);
  activity_ms = GateTick();
  if (dropped) {
    Log("%d bytes readed&ignored because Incom not connected", n);
  } else {
    // Ends the task's poll early, so that the new bytes need not wait for its timeout.
    side->Wake();
  }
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

void out::OnCANREAD() { Pull(); }

void out::OnDISCONNECT() {
  Log("DISCONNECT (Link)");
  connected = 0;
  Close();
}

void out::OnERROR() {
  char text[kVTextMax + 1] = "";
  Verror(text);
  Log("ERROR (Link) %s", text);
  connected = 0;
  Close();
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
  int r = Vclose();
  Log("Vclose(%s) %d", link, r);
  return r;
}

void io2::OnCANWRITE() { writable = 1; }

void io2::OnNONSTD() {
  LogNonstd([this](const char* name, char* value) { return Vgetpar(name, value); });
}

int io2::SendBytes(const unsigned char* data, int length) { return Vwrite(data, length); }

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

void in::Wait(int ms) {
  int sock = -1;
  // Stays -1 while the link is not open; poll skips a negative descriptor and still waits for the
  // wake event or the timeout.
  if ((flags & kVOpen) != 0) sock = (flags & kVConnected) != 0 && Listening() ? accepted_socket : main_socket;
  short events = POLLIN;
  // POLLOUT is requested only when there is something to send, because an idle socket is nearly
  // always writable and poll would return at once.
  if (sock >= 0 && (write_interest || (connected && Fill() > 0))) events |= POLLOUT;
  pollfd p[2] = {{wake_fd_, POLLIN, 0}, {sock, events, 0}};
  if (::poll(p, 2, ms) > 0 && (p[0].revents & POLLIN)) {
    uint64_t count;
    // One read resets the counter however many wakes have added up; left unread, it would make
    // each later poll return immediately.
    ssize_t r = ::read(wake_fd_, &count, sizeof count);
    (void)r;
  }
  _Processing(0, 1);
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
  if (localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%c", &local);
  DebugMsg("----------------------------  %s", when);
  connected = 1;
  Log("CONNECT (Incom)");
  char address[16] = "?";
  GetPeer(address, nullptr, nullptr, nullptr);
  // Decided before SetClose, because OnDISCONNECT and OnCANREAD look at it: a refused client
  // neither hangs up the line nor gets its bytes passed on.
  refused = !PeerAllowed(allow, address);
  if (refused) {
    // Only the peers of the allow-list may make the bridge dial out.
    Log("*** client %s is not in GATE.Allow: disconnect", address);
    ::Log(2, (std::string("@2GATE: клиент ") + address + " не допущен").c_str());
    SetClose();
    return;
  }
  if (peer->open_mode > 0) peer->Open();
}

void in::OnCANREAD() {
  unsigned char scratch[kReadChunk];
  int n;
  if (refused || !peer->connected) {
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
  // The bytes now lie in the line side's buffer; sending them is left to that side's Write.
  if (n > 0) {
    received += static_cast<uint32_t>(n);
    activity_ms = GateTick();
  }
}

void in::OnDISCONNECT() {
  Log("DISCONNECT (Incom)");
  // A line that was dialled for this client is hung up with it.
  if (peer->open_mode > 0 && !refused) peer->SetClose();
  connected = 0;
  Close();
}

void in::OnERROR() {
  char text[256] = "";
  Verror(text);
  Log("ERROR (Incom) %s", text);
  connected = 0;
  Close();
}
