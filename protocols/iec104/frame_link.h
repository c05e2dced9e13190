// The frame layer that both stations share: the per-connection frame state (send and receive
// fields, the peer's acknowledgement, data transfer, can-write), the receive parser over the
// connection's reassembly buffer, the U-frame answers, the transmit queue with its send window,
// and the controlling side's test-frame timer.
//
// A station derives from it and supplies the byte transport (pending count, read, write) of its
// port or socket link and what becomes of a received I-frame. The parser runs on the thread that
// delivers the link's read events; ChkWrite on the station's own thread. The frame state is
// atomic because both threads read and write it.
//
// Window: the controlled station sends while at most 7 of its I-frames are unacknowledged
// (k = 8, compared on the low 8 bits of the fields); the controlling station while at most one is
// (k = 2). ChkWrite sends every queued frame the window allows as one write of whole frames, so
// a frame leaves as soon as the window opens; the peer's acknowledgements call OnWindowOpen at
// once so the station can run ChkWrite again (the controlled station runs it right there, on
// the link's thread). No t1 timer runs: a missing acknowledgement only holds the window.
//
// Acknowledging the peer: every I-frame sent carries the receive field. The controlling station
// answers each received I-frame with an S-frame at once; the controlled station sends one when
// eight received I-frames wait for their acknowledgement, or when the oldest of them has waited
// kAckWithinMs without one of its own I-frames carrying it (CheckAcknowledge, run by the
// station's loop), so that a peer's t1 never runs out on a frame the station does not answer.
//
// Faults of the peer's framing are handed to the station: a frame whose length cannot hold its
// control octets (dropped, and the input read on behind it), and a received send field other
// than the one expected (the frame is taken all the same; the receive field follows it).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/tasks/zulque.h"
#include "protocols/iec104/frame.h"
#include "protocols/iec104/reassembly.h"

namespace iec104 {

enum class Side { kControlled, kControlling };

inline constexpr uint32_t kTestFrameAfterMs = 10000;  // controlling side: send silence before TESTFR
inline constexpr uint32_t kAckWithinMs = 1000;  // controlled side: the longest wait of a received I-frame
inline constexpr int kAckAfterFrames = 8;       // controlled side: received I-frames acknowledged at once

class FrameLink {
 public:
  explicit FrameLink(Side side);
  virtual ~FrameLink();
  FrameLink(const FrameLink&) = delete;
  FrameLink& operator=(const FrameLink&) = delete;

  Side side() const { return side_; }

  // The state of a new connection: NS, NR and ACK 0, the transmit queue and the receive buffer
  // emptied. Data transfer is the caller's (the controlled station starts it at once).
  void ResetFrameState();

  // Writes a six-byte S- or U-frame at once (not queued): octets 3-4 carry NR for an S-frame, 0
  // for a U-frame. Clears can-write; records the send time. The write's result.
  int SendF(uint16_t control);
  // Completes an I-frame whose ASDU is 6 + n bytes long and queues it (its size n + 12). 1, or 0
  // when there was no memory.
  int SendI(frm* f, int n);
  // The window test: one more I-frame may leave now.
  bool IsCanWrite() const { return WindowAllows(NS.load()); }
  // Sends the queued I-frames that the window allows, oldest first, each with NS and NR in its
  // control octets, as one write; clears can-write. Nothing while data transfer is off or
  // can-write is 0. Returns the number of frames sent. Any thread: one runs it at a time.
  int ChkWrite();
  // The receive parser: reads what the link holds into the reassembly buffer and handles every
  // whole APDU in it. Run on the link's read event.
  void ParseInput();
  // Handles one whole APDU (as the parser does); for tests and fuzzing without a link.
  void HandleApdu(const uint8_t* apdu, int size);
  // Controlling side: TESTFR act after kTestFrameAfterMs without sending while connected. 1 when
  // it was sent, 0 when not due, negative when the write failed (OnWriteFailed was called).
  int CheckTestFrame(bool connected);
  // Milliseconds until CheckTestFrame is due (0: now).
  uint32_t TestFrameDueMs() const;
  // Sends an S-frame when a received I-frame has waited kAckWithinMs for its acknowledgement: 1
  // when sent, 0 when none is due. AckDueMs: milliseconds until one is due, -1 when none waits.
  int CheckAcknowledge();
  int AckDueMs() const;
  // Received I-frames whose acknowledgement the peer has not been sent yet.
  int Unacknowledged() const { return static_cast<uint16_t>(NR.load() - acked_nr.load()) / 2; }

  // Frame state. Fields are the 16-bit control-field values.
  std::atomic<uint16_t> NS{0};
  std::atomic<uint16_t> NR{0};
  std::atomic<uint16_t> ACK{0};
  std::atomic<int> data_transfer{0};
  std::atomic<int> can_write{0};
  std::atomic<uint32_t> last_send_tick{0};
  std::atomic<uint16_t> acked_nr{0};             // the receive field last sent to the peer
  std::atomic<uint32_t> first_unacked_tick{0};   // when the oldest unacknowledged I-frame came
  vhost::zulque transmit;  // complete I-frames waiting for the window; code 0x8001, data = the APDU
  std::atomic<int> queued{0};  // frames in `transmit`

  // Drops every queued I-frame.
  void ClearTransmit();

 protected:
  // Transport of the station's link.
  virtual int RawPending() = 0;
  virtual int RawRead(void* buffer, int size) = 0;
  virtual int RawWrite(const void* data, int length) = 0;
  // A received I-frame (after NR and ACK are taken from it).
  virtual void OnIFrame(const uint8_t* apdu, int size) = 0;
  // An accepted S- or U-frame (after its action).
  virtual void OnControlFrame(uint16_t /*control*/) {}
  // The peer acknowledged frames (ACK changed) or can-write was set: queued frames may leave.
  virtual void OnWindowOpen() {}
  // A frame received ("<<") or sent (">>", after the write) for the station's trace.
  virtual void TraceFrame(const char* /*direction*/, const uint8_t* /*apdu*/, int /*size*/) {}
  // A write failed with the link's code.
  virtual void OnWriteFailed(int /*code*/) {}
  // A frame with the length octet `length` (below 4) was dropped.
  virtual void OnBadFrame(int /*length*/) {}
  // An I-frame came with the send field `received` where `expected` was due.
  virtual void OnSequenceError(uint16_t /*expected*/, uint16_t /*received*/) {}

 private:
  bool WindowAllows(uint16_t ns) const;
  void OnUFrame(uint16_t control);
  // Writes an S-frame with the current receive field (under send_lock_, so that the fields the
  // peer sees never go back).
  int SendAcknowledge();

  Side side_;
  std::mutex send_lock_;  // one ChkWrite or S-frame at a time: NS and the sent NR change under it
  Reassembly input_;
  uint8_t apdu_[kFrameBuffer] = {};
};

}  // namespace iec104
