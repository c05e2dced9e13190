// The frame layer that both stations share: the per-connection frame state (send and receive
// fields, the peer's acknowledgement, data transfer, can-write), the receive parser over the
// connection's reassembly buffer, the U-frame answers, the transmit queue with its send window,
// and the supervision of the link (t1, t2, t3).
//
// A station derives from it and supplies the byte transport (pending count, read, write) of its
// port or socket link, what becomes of a received I-frame, and how the link is closed. The parser
// runs on the thread that delivers the link's read events; ChkWrite and Supervise on the
// station's own thread. The frame state is atomic because both threads read and write it.
//
// Settings (LinkSettings, per station): k, the most own I-frames unacknowledged (the controlled
// station 8, the controlling one 2); w, the received I-frames acknowledged at once (8 and 1); t1,
// t2 and t3 (15 s, 1 s and 20 s). ChkWrite sends every queued frame the window allows as one
// write, so a frame leaves as soon as the window opens; the peer's acknowledgements call
// OnWindowOpen at once so the station can run ChkWrite again.
//
// Acknowledging the peer: every I-frame sent carries the receive field; an S-frame goes when w
// received I-frames wait for their acknowledgement, or when the oldest of them has waited t2
// without one of the station's own I-frames carrying it (Supervise).
//
// Supervision (Supervise, run by the station's loop while the connection is up): a sent I-frame
// or TESTFR act, or the controlling side's STARTDT act, that the peer has not confirmed within t1
// closes the link; a link on which nothing was sent or received for t3 gets a TESTFR act. So a
// peer that dies without closing its end, or takes the connection and never answers, never holds
// a station's link. (The STARTDT act that a controlled station of this system sends of its own
// is not the standard's: a standard master need not confirm it.)
//
// Faults of the peer's framing: a frame whose length cannot hold its control octets is dropped
// and the input read on behind it; a length above 253 (no APDU is that long), a received send
// number other than the next, and a receive number that acknowledges frames never sent close
// the link: a frame was lost or the peer is confused, and it must connect and interrogate again.
// Once the link is being closed nothing more is read or sent on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/tasks/zulque.h"
#include "protocols/iec104/frame.h"
#include "protocols/iec104/reassembly.h"

namespace iec104 {

enum class Side { kControlled, kControlling };

// The window and timers of a link. Times in milliseconds.
struct LinkSettings {
  int k = 8;               // own I-frames that may wait for the peer's acknowledgement
  int w = 8;               // received I-frames acknowledged at once
  uint32_t t1 = 15000;     // the longest wait for the confirmation of a sent I-frame, TESTFR or STARTDT act
  uint32_t t2 = 1000;      // the longest wait of a received I-frame for its acknowledgement
  uint32_t t3 = 20000;     // silence on the link before a TESTFR act
};

// The defaults of a side: k 8, w 8 for the controlled station; k 2, w 1 for the controlling one.
LinkSettings DefaultSettings(Side side);

class FrameLink {
 public:
  explicit FrameLink(Side side);
  virtual ~FrameLink();
  FrameLink(const FrameLink&) = delete;
  FrameLink& operator=(const FrameLink&) = delete;

  Side side() const { return side_; }

  // The window and timers; set by the station before a connection, k and w at least 1.
  LinkSettings settings;

  // The state of a new connection: NS, NR and ACK 0, the transmit queue and the receive buffer
  // emptied, the timers started now. Data transfer is the caller's.
  void ResetFrameState();

  // Writes a six-byte S- or U-frame at once (not queued): octets 3-4 carry NR for an S-frame, 0
  // for a U-frame. Clears can-write; records the send time; the controlling side's STARTDT act
  // starts t1 for its confirmation. The write's result.
  int SendF(uint16_t control);
  // Completes an I-frame whose ASDU is 6 + n bytes long and queues it (its size n + 12). 1, or 0
  // when there was no memory.
  int SendI(frm* f, int n);
  // The window test: one more I-frame may leave now.
  bool IsCanWrite() const { return WindowAllows(NS.load()); }
  // Sends the queued I-frames that the window allows, oldest first, each with NS and NR in its
  // control octets, as one write; clears can-write. Nothing while data transfer is off, can-write
  // is 0 or the link is being closed. Returns the number of frames sent. Any thread: one runs it
  // at a time.
  int ChkWrite();
  // The receive parser: reads what the link holds into the reassembly buffer and handles every
  // whole APDU in it. Run on the link's read event.
  void ParseInput();
  // Handles one whole APDU (as the parser does); for tests and fuzzing without a link.
  void HandleApdu(const uint8_t* apdu, int size);

  // The supervision at tick `now`, run while the connection is up: an S-frame when a received
  // I-frame has waited t2, TESTFR act after t3 of silence, and the close of the link when t1 ran
  // out on a sent I-frame, TESTFR act or (controlling side) STARTDT act. 1 when a frame was sent, -1 when the link is closed
  // (OnLinkFault was called), 0 otherwise.
  int Supervise(uint32_t now);
  // Milliseconds from `now` until Supervise has something to do.
  uint32_t SuperviseDueMs(uint32_t now) const;
  // Received I-frames whose acknowledgement the peer has not been sent yet.
  int Unacknowledged() const { return static_cast<uint16_t>(NR.load() - acked_nr.load()) / 2; }
  // Own I-frames sent and not yet acknowledged by the peer.
  int Outstanding() const { return static_cast<uint16_t>(NS.load() - ACK.load()) / 2; }
  // True once a fault closed the link: nothing more is read or sent until the next connection.
  bool Dropped() const { return dropped_.load(); }

  // Frame state. Fields are the 16-bit control-field values (twice the sequence number).
  std::atomic<uint16_t> NS{0};
  std::atomic<uint16_t> NR{0};
  std::atomic<uint16_t> ACK{0};
  std::atomic<int> data_transfer{0};
  std::atomic<int> can_write{0};
  std::atomic<uint32_t> last_send_tick{0};
  std::atomic<uint32_t> last_receive_tick{0};    // when the last frame came
  std::atomic<uint16_t> acked_nr{0};             // the receive field last sent to the peer
  std::atomic<uint32_t> first_unacked_tick{0};   // when the oldest unacknowledged I-frame came
  std::atomic<bool> testfr_pending{false};       // a TESTFR act waits for its confirmation
  std::atomic<uint32_t> testfr_tick{0};          // when it was sent
  std::atomic<bool> startdt_pending{false};      // a STARTDT act waits for its confirmation
  std::atomic<uint32_t> startdt_tick{0};         // when it was sent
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
  // The link is to be closed for the reason `text` (a trace line): the station logs it and asks
  // its link to disconnect. Called once per connection, on the parser's or the station's thread.
  virtual void OnLinkFault(const std::string& /*text*/) {}

 private:
  bool WindowAllows(uint16_t ns) const;
  void OnUFrame(uint16_t control);
  // Takes the peer's receive field `nr`: false (and the link closed) when it acknowledges
  // frames that were never sent.
  bool TakeAcknowledge(uint16_t nr);
  // Writes an S-frame with the current receive field (under send_lock_, so that the fields the
  // peer sees never go back).
  int SendAcknowledge();
  int SendTestFrame(uint32_t now);
  // Marks the link closed and hands `text` to the station, once.
  void Fault(const char* format, ...) __attribute__((format(printf, 2, 3)));

  Side side_;
  std::mutex send_lock_;  // one ChkWrite or S-frame at a time: NS and the sent NR change under it
  mutable std::mutex sent_lock_;   // sent_ticks_ with NS and ACK as they move
  std::deque<uint32_t> sent_ticks_;  // when each unacknowledged own I-frame left, oldest first
  std::atomic<bool> dropped_{false};
  std::vector<uint8_t> burst_;  // the frames of one write
  std::vector<int> burst_ends_;  // where each of them ends
  Reassembly input_;
  uint8_t apdu_[kFrameBuffer] = {};
};

}  // namespace iec104
