// The frame layer's parser, U-frame answers, send window and test-frame timer.
#include "protocols/iec104/frame_link.h"

#include <cstring>

#include "common/time/timemod.h"
#include "host/tasks/taken_msg.h"

using namespace vcommon;
using namespace vhost;

namespace iec104 {

namespace {

constexpr int kBurstFrames = 8;  // no window lets more leave at once

}  // namespace

FrameLink::FrameLink(Side side) : side_(side) {}

FrameLink::~FrameLink() { transmit.Clear(); }

void FrameLink::ResetFrameState() {
  NS = 0;
  NR = 0;
  ACK = 0;
  acked_nr = 0;
  ClearTransmit();
  input_.Clear();
}

void FrameLink::ClearTransmit() {
  std::lock_guard<std::mutex> guard(send_lock_);
  transmit.Clear();
  queued = 0;
}

int FrameLink::SendF(uint16_t control) {
  if (control == kSFrame) return SendAcknowledge();
  uint8_t out[6];
  BuildControlFrame(out, control, NR.load());
  can_write = 0;
  last_send_tick = TickCount();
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
    acked_nr = nr;
    TraceFrame(">>", out, 6);
  } else {
    OnWriteFailed(r);
  }
  return r;
}

int FrameLink::CheckAcknowledge() {
  if (AckDueMs() != 0) return 0;
  return SendAcknowledge() == 6 ? 1 : 0;
}

int FrameLink::AckDueMs() const {
  if (NR.load() == acked_nr.load()) return -1;
  uint32_t waited = CheckTick(first_unacked_tick.load());
  return waited >= kAckWithinMs ? 0 : static_cast<int>(kAckWithinMs - waited);
}

int FrameLink::SendI(frm* f, int n) {
  int size = CompleteIFrame(f, n);
  if (transmit.Post(KX_CANREAD, 0, nullptr, f->b, size) != 1) return 0;
  ++queued;
  return 1;
}

bool FrameLink::WindowAllows(uint16_t ns) const {
  uint16_t ack = ACK.load();
  if (side_ == Side::kControlled) return ((ns & 0xFF) - (ack & 0xFF) + 256) % 256 <= 14;
  return static_cast<uint16_t>(ns - ack) <= 2;
}

int FrameLink::ChkWrite() {
  if (data_transfer.load() == 0 || can_write.load() == 0) return 0;
  std::lock_guard<std::mutex> guard(send_lock_);
  if (can_write.load() == 0) return 0;
  uint8_t burst[kBurstFrames * (255 + 2)];
  int offsets[kBurstFrames + 1] = {0};
  int count = 0;
  uint16_t ns = NS.load();
  uint16_t nr = NR.load();
  while (count < kBurstFrames && WindowAllows(ns)) {
    TakenMsg m = TakeMsg(transmit, -1);
    if (!m) break;
    --queued;
    int size = m->length;
    if (size >= kHeader && size <= 255 + 2) {
      uint8_t* p = burst + offsets[count];
      std::memcpy(p, MsgData(m.get()), static_cast<size_t>(size));
      Put16(p + 2, ns);
      Put16(p + 4, nr);
      ns = static_cast<uint16_t>(ns + 2);
      offsets[count + 1] = offsets[count] + size;
      ++count;
    }
  }
  if (count == 0) return 0;
  NS = ns;
  can_write = 0;
  last_send_tick = TickCount();
  int r = RawWrite(burst, offsets[count]);
  if (r != offsets[count]) {
    OnWriteFailed(r);
    return 0;
  }
  acked_nr = nr;
  for (int i = 0; i < count; ++i) TraceFrame(">>", burst + offsets[i], offsets[i + 1] - offsets[i]);
  return count;
}

void FrameLink::ParseInput() {
  for (;;) {
    int pending = RawPending();
    if (pending > 0) {
      int room = 0;
      uint8_t* tail = input_.Tail(&room);
      int n = RawRead(tail, pending < room ? pending : room);
      if (n > 0) input_.Added(n);
      if (n <= 0) pending = 0;
    }
    while (int size = input_.Next(apdu_)) {
      if (size == Reassembly::kBadLength) {
        OnBadFrame(input_.BadLength());
      } else {
        HandleApdu(apdu_, size);
      }
    }
    // A full buffer without a whole frame cannot be: any 257 bytes from a start byte are one.
    if (input_.Held() >= Reassembly::kCapacity) input_.Clear();
    if (pending <= 0 || RawPending() <= 0) return;
  }
}

void FrameLink::HandleApdu(const uint8_t* apdu, int size) {
  if (size < kHeader || apdu[0] != kStartByte) return;
  uint16_t c1 = Get16(apdu + 2), c2 = Get16(apdu + 4);
  switch (KindOf(apdu[2])) {
    case Kind::kI: {
      TraceFrame("<<", apdu, size);
      uint16_t expected = NR.load();
      if (c1 != expected) OnSequenceError(expected, c1);
      if (expected == acked_nr.load()) first_unacked_tick = TickCount();  // the oldest waiting now
      NR = static_cast<uint16_t>(c1 + 2);
      ACK = c2;
      if (side_ == Side::kControlling || Unacknowledged() >= kAckAfterFrames) SendAcknowledge();
      OnIFrame(apdu, size);
      OnWindowOpen();
      break;
    }
    case Kind::kS:
      TraceFrame("<<", apdu, kHeader);
      ACK = c2;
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
      if (side_ == Side::kControlling) SendF(kStartDtAct);
      OnWindowOpen();
      break;
    case kStartDtCon:
      if (side_ == Side::kControlling) data_transfer = 1;
      break;
    case kStopDtAct:
      data_transfer = 0;
      SendF(kStopDtCon);
      break;
    case kTestFrAct:
      SendF(kTestFrCon);
      break;
    default:
      break;  // unknown: ignored
  }
}

uint32_t FrameLink::TestFrameDueMs() const {
  uint32_t silent = CheckTick(last_send_tick.load());
  return silent > kTestFrameAfterMs ? 0 : kTestFrameAfterMs + 1 - silent;
}

int FrameLink::CheckTestFrame(bool connected) {
  if (!connected || CheckTick(last_send_tick.load()) <= kTestFrameAfterMs) return 0;
  uint8_t out[6];
  BuildControlFrame(out, kTestFrAct, 0);
  last_send_tick = TickCount();
  int r = RawWrite(out, 6);
  if (r != 6) {
    OnWriteFailed(r);
    return r < 0 ? r : -1;
  }
  TraceFrame(">>", out, 6);
  return 1;
}

}  // namespace iec104
