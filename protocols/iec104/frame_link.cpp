// The frame layer's parser, U-frame answers, send window and link supervision.
#include "protocols/iec104/frame_link.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/time/timemod.h"
#include "host/tasks/taken_msg.h"

using namespace vcommon;
using namespace vhost;

namespace iec104 {

namespace {

// Milliseconds from `now` back to `then` (0 when `then` lies ahead, as a tick taken by another
// thread just after `now` may).
uint32_t Since(uint32_t now, uint32_t then) {
  // Unsigned subtraction survives the wrap of the tick counter: then = 0xFFFFFFF0 and now = 0x10
  // give 32. A `then` that lies 5 ms ahead gives 0xFFFFFFFB, which the next line turns into 0.
  uint32_t d = now - then;
  return d > 0x80000000u ? 0 : d;
}

uint32_t Left(uint32_t waited, uint32_t period) { return waited >= period ? 0 : period - waited; }

}  // namespace

LinkSettings DefaultSettings(Side side) {
  LinkSettings s;
  if (side == Side::kControlling) {
    s.k = 2;
    s.w = 1;
  }
  return s;
}

FrameLink::FrameLink(Side side) : settings(DefaultSettings(side)), side_(side) {}

FrameLink::~FrameLink() { transmit.Clear(); }

void FrameLink::ResetFrameState() {
  NS = 0;
  NR = 0;
  ACK = 0;
  acked_nr = 0;
  ClearTransmit();
  input_.Clear();
  {
    std::lock_guard<std::mutex> guard(sent_lock_);
    sent_ticks_.clear();
  }
  testfr_pending = false;
  startdt_pending = false;
  uint32_t now = TickCount();
  last_send_tick = now;
  last_receive_tick = now;
  // Cleared last, so that after a fault Supervise and ChkWrite stay idle until the counters and
  // timers are fresh.
  dropped_ = false;
}

void FrameLink::ClearTransmit() {
  std::lock_guard<std::mutex> guard(send_lock_);
  transmit.Clear();
  queued = 0;
}

void FrameLink::Fault(const char* format, ...) {
  // The exchange lets only the first caller through when both threads find a fault;
  // ResetFrameState arms it again.
  if (dropped_.exchange(true)) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  OnLinkFault(text);
}

int FrameLink::SendF(uint16_t control) {
  // An S-frame needs send_lock_ and the update of acked_nr, which SendAcknowledge takes care of.
  if (control == kSFrame) return SendAcknowledge();
  uint8_t out[6];
  BuildControlFrame(out, control, NR.load());
  // Cleared before the write, so that a can-write set while RawWrite runs is not wiped out
  // afterwards.
  can_write = 0;
  uint32_t now = TickCount();
  last_send_tick = now;
  if (control == kStartDtAct && side_ == Side::kControlling) {
    startdt_tick = now;
    // Set before the write, because the confirmation may be handled on the parser's thread before
    // RawWrite returns; setting it later would leave it pending until t1 closed the link.
    startdt_pending = true;
  }
  int r = RawWrite(out, 6);
  if (r == 6) {
    TraceFrame(">>", out, 6);
  } else {
    OnWriteFailed(r);
  }
  return r;
}

int FrameLink::SendAcknowledge() {
  std::lock_guard<std::mutex> guard(send_lock_);
  uint8_t out[6];
  uint16_t nr = NR.load();
  BuildControlFrame(out, kSFrame, nr);
  can_write = 0;
  last_send_tick = TickCount();
  int r = RawWrite(out, 6);
  if (r == 6) {
    // Taken over only after a full write, so a failed S-frame leaves the received frames still
    // owed. The copy nr is stored, not NR, which may have moved on meanwhile.
    acked_nr = nr;
    TraceFrame(">>", out, 6);
  } else {
    OnWriteFailed(r);
  }
  return r;
}

// TESTFR act goes straight to the link (can-write stays as it is) and starts t1 for its
// confirmation.
int FrameLink::SendTestFrame(uint32_t now) {
  uint8_t out[6];
  BuildControlFrame(out, kTestFrAct, 0);
  last_send_tick = now;
  testfr_tick = now;
  testfr_pending = true;
  int r = RawWrite(out, 6);
  if (r != 6) {
    OnWriteFailed(r);
    // A short write becomes -1, since a count of 1 byte would look like the success value 1.
    return r < 0 ? r : -1;
  }
  TraceFrame(">>", out, 6);
  return 1;
}

int FrameLink::Supervise(uint32_t now) {
  if (dropped_.load()) return 0;
  if (testfr_pending.load() && Since(now, testfr_tick.load()) >= settings.t1) {
    Fault("*** No TESTFR con within t1 (%u ms), link closed", settings.t1);
    return -1;
  }
  if (startdt_pending.load() && Since(now, startdt_tick.load()) >= settings.t1) {
    Fault("*** No STARTDT con within t1 (%u ms), link closed", settings.t1);
    return -1;
  }
  uint32_t oldest = 0;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> guard(sent_lock_);
    if (!sent_ticks_.empty()) {
      waiting = true;
      // The front is the oldest, so it alone decides. It is copied out so that Fault, which calls
      // into the station, runs without sent_lock_.
      oldest = sent_ticks_.front();
    }
  }
  if (waiting && Since(now, oldest) >= settings.t1) {
    Fault("*** I-frame NS=%d not acknowledged within t1 (%u ms), link closed", ACK.load() / 2, settings.t1);
    return -1;
  }
  int sent = 0;
  if (NR.load() != acked_nr.load() && Since(now, first_unacked_tick.load()) >= settings.t2) {
    if (SendAcknowledge() == 6) sent = 1;
  }
  // The smaller of the two ages counts, so traffic in either direction puts off the test: sent 25
  // s ago but received 5 s ago is 5 s of silence. An S-frame sent just above counts too.
  uint32_t silent = std::min(Since(now, last_send_tick.load()), Since(now, last_receive_tick.load()));
  if (!testfr_pending.load() && silent >= settings.t3) {
    if (SendTestFrame(now) == 1) sent = 1;
  }
  return sent;
}

uint32_t FrameLink::SuperviseDueMs(uint32_t now) const {
  // Supervise does nothing on a dropped link, so t3 serves merely as a long wait.
  if (dropped_.load()) return settings.t3;
  uint32_t due;
  // While a test is pending Supervise sends no second one, so its t1 replaces the t3 deadline.
  if (testfr_pending.load()) {
    due = Left(Since(now, testfr_tick.load()), settings.t1);
  } else {
    uint32_t silent = std::min(Since(now, last_send_tick.load()), Since(now, last_receive_tick.load()));
    due = Left(silent, settings.t3);
  }
  if (startdt_pending.load()) due = std::min(due, Left(Since(now, startdt_tick.load()), settings.t1));
  {
    std::lock_guard<std::mutex> guard(sent_lock_);
    if (!sent_ticks_.empty()) due = std::min(due, Left(Since(now, sent_ticks_.front()), settings.t1));
  }
  if (NR.load() != acked_nr.load()) due = std::min(due, Left(Since(now, first_unacked_tick.load()), settings.t2));
  return due;
}

int FrameLink::SendI(frm* f, int n) {
  // The frame is queued with zero control octets; ChkWrite stamps NS and NR on sending, so the
  // acknowledgement it carries is current.
  int size = CompleteIFrame(f, n);
  if (transmit.Post(KX_CANREAD, 0, nullptr, f->b, size) != 1) return 0;
  ++queued;
  return 1;
}

bool FrameLink::WindowAllows(uint16_t ns) const {
  // The cast keeps the difference modulo 65536: ns 2 with ACK 65534 gives 4, two frames
  // outstanding, and k = 2 closes the window. Without it the difference would be negative and the
  // window open.
  return static_cast<uint16_t>(ns - ACK.load()) / 2 < settings.k;
}

int FrameLink::ChkWrite() {
  if (data_transfer.load() == 0 || can_write.load() == 0 || dropped_.load()) return 0;
  std::lock_guard<std::mutex> guard(send_lock_);
  // Tested again under the lock, as another sender may have cleared can-write while this one
  // waited.
  if (can_write.load() == 0) return 0;
  burst_.clear();
  std::vector<int>& ends = burst_ends_;
  ends.clear();
  uint16_t ns = NS.load();
  uint16_t nr = NR.load();
  // The local ns advances with each frame taken, so the window shrinks as the burst grows: with k
  // = 8 and three frames outstanding, at most five are added.
  while (WindowAllows(ns)) {
    TakenMsg m = TakeMsg(transmit, -1);
    if (!m) break;
    --queued;
    int size = m->length;
    // A message of impossible size is discarded without using up a send number, so the peer sees
    // no gap.
    if (size >= kHeader && size <= kMaxLength + 2) {
      size_t at = burst_.size();
      burst_.resize(at + static_cast<size_t>(size));
      uint8_t* p = burst_.data() + at;
      std::memcpy(p, MsgData(m.get()), static_cast<size_t>(size));
      Put16(p + 2, ns);
      Put16(p + 4, nr);
      ns = static_cast<uint16_t>(ns + 2);
      ends.push_back(static_cast<int>(burst_.size()));
    }
  }
  int count = static_cast<int>(ends.size());
  // With nothing to send can-write stays set, and the next queued frame can go without waiting for
  // it.
  if (count == 0) return 0;
  uint32_t now = TickCount();
  {
    // The send times are there before the peer can acknowledge the frames.
    std::lock_guard<std::mutex> timers(sent_lock_);
    // NS and the send times move together under sent_lock_, because TakeAcknowledge checks against
    // NS and removes one time per acknowledged frame.
    NS = ns;
    sent_ticks_.insert(sent_ticks_.end(), static_cast<size_t>(count), now);
  }
  can_write = 0;
  last_send_tick = now;
  int total = static_cast<int>(burst_.size());
  int r = RawWrite(burst_.data(), total);
  if (r != total) {
    OnWriteFailed(r);
    return 0;
  }
  // Each I-frame of the burst carried nr, so no S-frame is owed for the frames received up to it.
  acked_nr = nr;
  for (int i = 0, begin = 0; i < count; begin = ends[static_cast<size_t>(i)], ++i) {
    TraceFrame(">>", burst_.data() + begin, ends[static_cast<size_t>(i)] - begin);
  }
  return count;
}

// Alternates one read into the buffer's free tail with the handling of every whole APDU held,
// until the link has nothing more.
void FrameLink::ParseInput() {
  for (;;) {
    int pending = RawPending();
    if (pending > 0) {
      int room = 0;
      uint8_t* tail = input_.Tail(&room);
      int n = RawRead(tail, pending < room ? pending : room);
      if (n > 0) input_.Added(n);
      // A failed read counts as nothing pending; otherwise the loop could spin on a link that
      // still reports bytes.
      if (n <= 0) pending = 0;
    }
    // Tested before each APDU, so frames behind the one that caused a fault are not handled.
    while (!dropped_.load()) {
      int size = input_.Next(apdu_);
      if (size == 0) break;
      if (size == Reassembly::kBadLength) {
        int length = input_.BadLength();
        if (length > kMaxLength) {
          Fault("*** Frame with L=%d: no APDU is longer than %d, link closed", length, kMaxLength);
        } else {
          OnBadFrame(length);
        }
      } else {
        HandleApdu(apdu_, size);
      }
    }
    // Nothing more is read from a link being closed; a full buffer without a whole frame cannot
    // be: any 255 bytes from a start byte are one.
    if (dropped_.load() || input_.Held() >= Reassembly::kCapacity) input_.Clear();
    if (pending <= 0 || RawPending() <= 0) return;
  }
}

bool FrameLink::TakeAcknowledge(uint16_t nr) {
  uint16_t ns = 0, ack = 0;
  {
    std::lock_guard<std::mutex> guard(sent_lock_);
    ack = ACK.load();
    ns = NS.load();
    // With ACK 10 and NS 16, nr 14 gives 4, within the 6 outstanding, and two send times go. nr 18
    // gives 8 and is refused; so is nr 8, going backwards, which wraps to 65534.
    uint16_t newly = static_cast<uint16_t>(nr - ack);
    if (newly <= static_cast<uint16_t>(ns - ack)) {
      ACK = nr;
      for (int i = newly / 2; i > 0 && !sent_ticks_.empty(); --i) sent_ticks_.pop_front();
      return true;
    }
  }
  Fault("*** NR=%d where NR=%d..%d was due, link closed", nr / 2, ack / 2, ns / 2);
  return false;
}

void FrameLink::HandleApdu(const uint8_t* apdu, int size) {
  if (size < kHeader || apdu[0] != kStartByte || dropped_.load()) return;
  last_receive_tick = TickCount();
  uint16_t c1 = Get16(apdu + 2), c2 = Get16(apdu + 4);
  switch (KindOf(apdu[2])) {
    case Kind::kI: {
      TraceFrame("<<", apdu, size);
      uint16_t expected = NR.load();
      if (c1 != expected) {
        Fault("*** I-frame with NS=%d where NS=%d was due, link closed", c1 / 2, expected / 2);
        return;
      }
      if (!TakeAcknowledge(c2)) return;
      // If nothing was owed, t2 runs from this frame. The tick is stored before NR moves, so that
      // Supervise does not measure the new frame against an old tick.
      if (expected == acked_nr.load()) first_unacked_tick = TickCount();  // the oldest waiting now
      NR = static_cast<uint16_t>(c1 + 2);
      // Runs before OnIFrame, so the station's handling does not delay the acknowledgement; with w
      // = 1 each I-frame is answered here.
      if (Unacknowledged() >= settings.w) SendAcknowledge();
      OnIFrame(apdu, size);
      OnWindowOpen();
      break;
    }
    case Kind::kS:
      TraceFrame("<<", apdu, kHeader);
      if (!TakeAcknowledge(c2)) return;
      OnControlFrame(c1);
      OnWindowOpen();
      break;
    case Kind::kU:
      TraceFrame("<<", apdu, kHeader);
      OnUFrame(c1);
      OnControlFrame(c1);
      break;
  }
}

void FrameLink::OnUFrame(uint16_t control) {
  switch (control) {
    case kStartDtAct:
      data_transfer = 1;
      SendF(kStartDtCon);
      // The controlling side answers the peer's act with its own act as well, which also starts t1
      // for the confirmation.
      if (side_ == Side::kControlling) SendF(kStartDtAct);
      OnWindowOpen();
      break;
    case kStartDtCon:
      startdt_pending = false;
      // On the controlled side a confirmation merely ends the wait; there the peer's STARTDT act
      // is what turns data transfer on.
      if (side_ == Side::kControlling) data_transfer = 1;
      break;
    case kStopDtAct:
      // Queued I-frames are kept: ChkWrite returns 0 while this is off and sends them after the
      // next start, unless the queue is cleared first.
      data_transfer = 0;
      SendF(kStopDtCon);
      break;
    case kTestFrAct:
      SendF(kTestFrCon);
      break;
    case kTestFrCon:
      testfr_pending = false;
      break;
    default:
      break;  // unknown: ignored
  }
}

}  // namespace iec104
