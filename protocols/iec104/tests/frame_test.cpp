// The frame layer on an in-memory link: the parser with split, joined and malformed input, the
// faults that close the link, the U-frame answers, the send windows of both sides, the link's
// supervision (t1 of I-frames, STARTDT and TESTFR, t2, t3) on an injected clock, the special-use
// element layouts byte by byte, object selection and the trace lines; the stations' error lines
// in the operator log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/time/cp56.h"
#include "common/time/timemod.h"
#include "protocols/iec104/elements.h"
#include "protocols/iec104/frame_link.h"
#include "protocols/iec104/objects.h"
#include "protocols/iec104/quality.h"
#include "protocols/iec104/station_log.h"
#include "protocols/iec104/trace.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using namespace iec104;

// Gathers the hex digits first and pairs them afterwards, so spaces may stand anywhere in the
// text. A single digit left at the end is dropped, and a text without digits gives an empty
// vector, which the case tables use for "no answer" and "nothing received".
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    // The cast matters: isxdigit is undefined for a negative char.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The separator goes before each byte but the first, so the result has no trailing space and
// compares equal to the literals in the tests. Four chars hold the space, two digits and the
// terminator.
std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
    s += b;
  }
  return s;
}
std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// A frame link over byte vectors: what the test feeds is pending input, writes are collected.
class MemLink : public FrameLink {
 public:
  explicit MemLink(Side side) : FrameLink(side) {}

  // Appends and parses in the same call, so the callbacks have run and the answers are in
  // `written` when Feed returns. An empty vector just runs the parser with nothing new.
  void Feed(const std::vector<uint8_t>& bytes) {
    input.insert(input.end(), bytes.begin(), bytes.end());
    ParseInput();
  }
  // The I-frames handed to the station, and the written bytes taken out.
  std::vector<std::vector<uint8_t>> iframes;
  std::vector<uint8_t> written;
  std::vector<uint8_t> input;
  int window_opened = 0;
  int controls = 0;
  // Any other value is what RawWrite returns instead, and the bytes are then not collected.
  int write_result = 0;  // 0: the length

  // The swap leaves `written` empty, so the next comparison sees only what was sent after this
  // call.
  std::vector<uint8_t> TakeWritten() {
    std::vector<uint8_t> w;
    w.swap(written);
    return w;
  }

 protected:
  int RawPending() override { return static_cast<int>(input.size()); }
  int RawRead(void* buffer, int size) override {
    // Hands over at most what is pending and removes it from `input`, so RawPending falls by the
    // same amount and the parser cannot read a byte twice.
    int n = std::min(size, static_cast<int>(input.size()));
    std::memcpy(buffer, input.data(), static_cast<size_t>(n));
    input.erase(input.begin(), input.begin() + n);
    return n;
  }
  int RawWrite(const void* data, int length) override {
    if (write_result != 0) return write_result;
    auto* p = static_cast<const uint8_t*>(data);
    written.insert(written.end(), p, p + length);
    return length;
  }
  // The bytes are copied, so a test can look at a frame after the callback has returned.
  void OnIFrame(const uint8_t* apdu, int size) override { iframes.emplace_back(apdu, apdu + size); }
  void OnWindowOpen() override { ++window_opened; }
  void OnControlFrame(uint16_t) override { ++controls; }
  void OnBadFrame(int length) override { bad_lengths.push_back(length); }
  void OnLinkFault(const std::string& text) override { faults.push_back(text); }

 public:
  std::vector<int> bad_lengths;
  std::vector<std::string> faults;
};

// A general interrogation I-frame with the given fields.
std::vector<uint8_t> Interrogation(uint16_t ns, uint16_t nr) {
  // Type 0x64, cause 6, common address 1, object address 0 and a qualifier of 0x14 after the six
  // header bytes; 0x0E is the 14 bytes that follow the length octet. `ns` and `nr` go in as the
  // raw control fields, twice the sequence number: the second frame of a link has ns = 2.
  std::vector<uint8_t> f = Hex("68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14");
  Put16(f.data() + 2, ns);
  Put16(f.data() + 4, nr);
  return f;
}

TEST(IecFrameParser, InputCases) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;  // fed one after the other
    int iframes;                               // I-frames handed on
    const char* answer;                        // bytes written in reply
  };
  std::vector<uint8_t> gi = Interrogation(0, 0);
  // The cut after seven bytes leaves the start byte, the length, the four control octets and the
  // type in the first read, so the parser has a full header but must wait for the other nine
  // bytes.
  std::vector<uint8_t> head(gi.begin(), gi.begin() + 7), rest(gi.begin() + 7, gi.end());
  std::vector<uint8_t> two = gi;
  std::vector<uint8_t> gi2 = Interrogation(2, 0);
  two.insert(two.end(), gi2.begin(), gi2.end());
  // Two cases turn on where a frame ends. In "68 02 07 00 00 00" the frame is over after 07 00 and
  // the last two zeros are skipped as garbage, so no STARTDT con is sent although the bytes
  // resemble an act. With L = 6 the TESTFR act takes AA BB along, is still answered, and the next
  // frame starts in the right place.
  const std::vector<Case> cases = {
      {"one I-frame", {gi}, 1, ""},
      {"split across two reads", {head, rest}, 1, ""},
      {"split inside the header", {{0x68, 0x0E}, std::vector<uint8_t>(gi.begin() + 2, gi.end())}, 1, ""},
      {"two frames in one read", {two}, 2, ""},
      {"garbage before the start byte", {Hex("00 11 22"), gi}, 1, ""},
      {"start byte and three bytes only", {Hex("68 0E 00 00")}, 0, ""},
      {"L below 4 is dropped, the next frame read", {Hex("68 02 07 00 00 00"), gi}, 1, ""},
      {"L below 4 right before a frame", {Hex("68 02 00 00"), gi}, 1, ""},
      {"STARTDT act", {Hex("68 04 07 00 00 00")}, 0, "68 04 0B 00 00 00"},
      {"STOPDT act", {Hex("68 04 13 00 00 00")}, 0, "68 04 23 00 00 00"},
      {"TESTFR act", {Hex("68 04 43 00 00 00")}, 0, "68 04 83 00 00 00"},
      {"unknown U-frame (second octet set)", {Hex("68 04 07 01 00 00")}, 0, ""},
      {"U-frame with extra bytes, then a frame", {Hex("68 06 43 00 00 00 AA BB"), gi}, 1,
       "68 04 83 00 00 00"},
      {"S-frame", {Hex("68 04 01 00 06 00")}, 0, ""},
      {"no start byte at all", {Hex("01 02 03 04 05 06 07 08")}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Data transfer has not been started on this link, and the I-frames are expected to reach the
    // station all the same: the flag holds back sending, not receiving.
    MemLink link(Side::kControlled);
    for (const auto& p : c.pieces) link.Feed(p);
    EXPECT_EQ(static_cast<int>(link.iframes.size()), c.iframes);
    EXPECT_EQ(ToHex(link.written), ToHex(Hex(c.answer)));
  }
}

TEST(IecFrameParser, AFrameTooShortForItsControlOctetsIsDroppedAloneAndReported) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<int> bad;  // the lengths reported
    int iframes;
  };
  std::vector<uint8_t> gi = Interrogation(0, 0);
  // Puts the bad bytes and a good frame into one read, so a parser that drops too much loses the
  // good frame and one that drops too little misreads its start.
  auto joined = [&](const char* bad) {
    std::vector<uint8_t> b = Hex(bad);
    b.insert(b.end(), gi.begin(), gi.end());
    return b;
  };
  // The case with L = 3 shows why the bytes must be skipped by length and not searched for the
  // next start byte: 68 0E taken as a new header would claim 14 more bytes and swallow most of the
  // good frame behind it.
  const std::vector<Case> cases = {
      {"L = 2, then a frame in the same read", {joined("68 02 00 00")}, {2}, 1},
      {"L = 0", {joined("68 00")}, {0}, 1},
      {"L = 3 whose bytes hold a start byte", {joined("68 03 68 0E 00")}, {3}, 1},
      {"L = 2 split from its bytes", {Hex("68 02"), Hex("00 00"), gi}, {2}, 1},
      {"two in a row", {joined("68 01 00 68 02 00 00")}, {1, 2}, 1},
      {"L = 4 is a frame", {Hex("68 04 43 00 00 00"), gi}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemLink link(Side::kControlled);
    for (const auto& p : c.pieces) link.Feed(p);
    EXPECT_EQ(link.bad_lengths, c.bad);
    EXPECT_EQ(static_cast<int>(link.iframes.size()), c.iframes);
  }
}

// Queues `n` one-object frames of type 36.
void QueueFrames(FrameLink& link, int n) {
  // A failed ASSERT only leaves this helper, not the test that called it. SendI merely queues: the
  // frames go out in ChkWrite, which is also where the window and the two flags are applied.
  for (int i = 0; i < n; ++i) {
    frm f;
    f.SetAsdu(M_ME_TF_1, 1, kCausePeriodic, 0, 1, 1201);
    FloatTimed v;
    v.value = static_cast<float>(i);
    v.Encode(f.Elements());
    // The length counts from the object address on: three address bytes plus the element, without
    // the ASDU header.
    ASSERT_EQ(link.SendI(&f, 3 + FloatTimed::kSize), 1);
  }
}

TEST(IecFrameParser, SequenceAndLengthFaultsCloseTheLink) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;  // after two I-frames received and three sent
    const char* fault;           // the line handed to the station
  };
  // After fields 0 and 2 the next due is 4, so 8 leaves a gap of two frames. The fault line shows
  // numbers, half the fields: NS=4 where NS=2 was due.
  std::vector<uint8_t> jumped = Interrogation(8, 0);  // 4 was due
  const Case cases[] = {
      {"a send number that jumps", jumped, "*** I-frame with NS=4 where NS=2 was due, link closed"},
      {"a receive number beyond the frames sent (S-frame)", Hex("68 04 01 00 08 00"),
       "*** NR=4 where NR=0..3 was due, link closed"},
      {"a receive number beyond the frames sent (I-frame)", Interrogation(4, 10),
       "*** NR=5 where NR=0..3 was due, link closed"},
      {"a receive number behind the last acknowledgement", Hex("68 04 01 00 02 00 68 04 01 00 00 00"),
       "*** NR=0 where NR=1..3 was due, link closed"},
      {"a length of 254", Hex("68 FE 00 00 00 00"), "*** Frame with L=254: no APDU is longer than 253, link closed"},
      {"a length of 255 split from its start byte", Hex("00 68"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemLink link(Side::kControlled);
    link.data_transfer = 1;
    link.can_write = 1;
    link.Feed(Interrogation(0, 0));
    link.Feed(Interrogation(2, 0));
    // Three frames sent and none acknowledged put the send field at 6, so receive fields 0 to 6
    // are valid, shown as NR=0..3. A field of 8 is beyond that; a field of 2 followed by 0 goes
    // back behind what was already acknowledged.
    QueueFrames(link, 3);
    ASSERT_EQ(link.ChkWrite(), 3);
    // Discards the three I-frames, so that the check for an empty `written` further down covers
    // only what follows the fault.
    link.TakeWritten();
    link.Feed(c.input);
    if (c.fault == nullptr) {  // the rest of the frame comes in the next read
      EXPECT_TRUE(link.faults.empty());
      // The first piece ended in a start byte, which the parser has to keep; FF is then its length
      // octet. The fault comes from the length alone, long before 255 bytes have arrived.
      link.Feed(Hex("FF 00 00 00 00"));
      ASSERT_EQ(link.faults.size(), 1u);
      EXPECT_EQ(link.faults[0], "*** Frame with L=255: no APDU is longer than 253, link closed");
    } else {
      ASSERT_EQ(link.faults.size(), 1u);
      EXPECT_EQ(link.faults[0], c.fault);
    }
    EXPECT_TRUE(link.Dropped());
    EXPECT_EQ(link.iframes.size(), 2u);  // the faulty frame is not handed on
    // Nothing more is taken, answered or sent on that link, and the fault is told once.
    link.Feed(Interrogation(4, 6));
    link.Feed(Hex("68 04 43 00 00 00"));
    // Queueing still succeeds on a dropped link, as the helper asserts a result of 1; it is
    // ChkWrite that holds the frame back.
    QueueFrames(link, 1);
    // Set again because sending cleared it; otherwise ChkWrite could return 0 for that reason and
    // not because the link was dropped.
    link.can_write = 1;
    EXPECT_EQ(link.ChkWrite(), 0);
    EXPECT_EQ(link.Supervise(TickCount() + 60000), 0);
    EXPECT_EQ(link.iframes.size(), 2u);
    EXPECT_TRUE(link.written.empty());
    EXPECT_EQ(link.faults.size(), 1u);
    // A new connection starts clean.
    link.ResetFrameState();
    EXPECT_FALSE(link.Dropped());
    // The send number due is 0 again after the reset. This also shows that the bytes fed to the
    // dropped link did not linger: the earlier frame with field 4 would come first and be a
    // sequence fault here.
    link.Feed(Interrogation(0, 0));
    EXPECT_EQ(link.iframes.size(), 3u);
  }
}

TEST(IecFrameParser, IFrameSetsReceiveFieldAndAcknowledgement) {
  MemLink link(Side::kControlled);
  // Without this the receive field 6 would lie beyond the frames sent and close the link. The
  // fields count in steps of two, so 10 stands for five frames and an ACK of 6 for three of them
  // acknowledged.
  link.NS = 10;  // five frames sent
  link.Feed(Interrogation(0, 6));
  EXPECT_EQ(link.NR.load(), 2);
  EXPECT_EQ(link.ACK.load(), 6);
  link.Feed(Hex("68 04 01 00 08 00"));
  EXPECT_EQ(link.ACK.load(), 8);
  // An S-frame carries no send number, so it moves ACK and leaves NR as it was.
  EXPECT_EQ(link.NR.load(), 2);
  EXPECT_TRUE(link.faults.empty());
}

TEST(IecFrameParser, ControllingSideAcknowledgesEveryIFrameAtOnce) {
  MemLink link(Side::kControlling);
  link.Feed(Interrogation(0, 0));
  // The receive field 2 acknowledges one frame. The controlling side does not wait for t2 or for w
  // frames as the controlled side does.
  EXPECT_EQ(ToHex(link.TakeWritten()), "68 04 01 00 02 00");
  link.Feed(Hex("68 04 07 00 00 00"));  // STARTDT act: confirmed, then asked back
  EXPECT_EQ(ToHex(link.TakeWritten()), "68 04 0B 00 00 00 68 04 07 00 00 00");
  EXPECT_EQ(link.data_transfer.load(), 1);
}

TEST(IecFrameParser, StopAndStartDataTransfer) {
  MemLink link(Side::kControlled);
  link.data_transfer = 1;
  link.Feed(Hex("68 04 13 00 00 00"));
  EXPECT_EQ(link.data_transfer.load(), 0);
  link.Feed(Hex("68 04 07 00 00 00"));
  EXPECT_EQ(link.data_transfer.load(), 1);
}

int FramesIn(const std::vector<uint8_t>& bytes) {
  int n = 0;
  // Steps from start byte to start byte by the length octet plus two. It relies on the bytes being
  // whole frames from the first one on, which holds for what TakeWritten returns after I-frames
  // were sent.
  for (size_t i = 0; i + 1 < bytes.size(); i += bytes[i + 1] + 2u) ++n;
  return n;
}

TEST(IecFrameWindow, ControlledStationHoldsTheNinthFrameUntilAnAcknowledgement) {
  MemLink link(Side::kControlled);
  link.data_transfer = 1;
  link.can_write = 1;
  QueueFrames(link, 20);
  // Twenty frames are waiting, but the default window k lets eight out in one call.
  EXPECT_EQ(link.ChkWrite(), 8);
  std::vector<uint8_t> w = link.TakeWritten();
  ASSERT_EQ(FramesIn(w), 8);
  EXPECT_EQ(Get16(w.data() + 2), 0);                 // first send field
  // Each frame is 27 bytes: start byte and length, four control octets, six bytes of ASDU header,
  // three of object address and twelve of element. The eighth therefore starts at byte 189, and
  // its number 7 travels as 14.
  EXPECT_EQ(Get16(w.data() + 7 * 27 + 2), 14);       // eighth
  // ChkWrite clears the flag once it has sent something, so the tests set it again before they
  // expect more to leave.
  EXPECT_EQ(link.can_write.load(), 0);
  link.can_write = 1;
  EXPECT_EQ(link.ChkWrite(), 0);  // eight unacknowledged
  link.Feed(Hex("68 04 01 00 02 00"));  // one acknowledged
  EXPECT_GT(link.window_opened, 0);
  // No new can_write is needed here: the call before sent nothing and so left the flag set.
  EXPECT_EQ(link.ChkWrite(), 1);
  link.can_write = 1;
  // The field 0x12 is 18, nine frames: the first eight and the one just released. Eleven of the
  // twenty are still queued, so a full window of eight leaves again.
  link.Feed(Hex("68 04 01 00 12 00"));  // all nine
  EXPECT_EQ(link.ChkWrite(), 8);
}

TEST(IecFrameWindow, ControlledWindowWorksAcrossTheWrap) {
  MemLink link(Side::kControlled);
  link.data_transfer = 1;
  // NS and ACK are set to the same value, so nothing is outstanding at the start. The send field
  // reaches 0 after three frames while ACK is still 0xFFFA; the distance between them has to be
  // taken modulo 65536, or the window would seem shut. Eight frames add 16: 0xFFFA + 0x10 wraps to
  // 0x000A.
  link.NS = 0xFFFA;
  link.ACK = 0xFFFA;
  link.can_write = 1;
  QueueFrames(link, 10);
  EXPECT_EQ(link.ChkWrite(), 8);
  EXPECT_EQ(link.NS.load(), 0x000A);
}

TEST(IecFrameWindow, ControllingStationSendsWithOneUnacknowledgedButNotTwo) {
  MemLink link(Side::kControlling);
  link.data_transfer = 1;
  link.can_write = 1;
  QueueFrames(link, 4);
  // The controlling side may have two frames outstanding, whereas the controlled side gets eight
  // by default.
  EXPECT_EQ(link.ChkWrite(), 2);
  link.can_write = 1;
  EXPECT_EQ(link.ChkWrite(), 0);
  link.Feed(Hex("68 04 01 00 02 00"));
  link.TakeWritten();
  // One of the two was acknowledged, so exactly one place is free although two frames are still
  // queued.
  EXPECT_EQ(link.ChkWrite(), 1);
}

TEST(IecFrameWindow, NothingLeavesWithoutDataTransferOrCanWrite) {
  MemLink link(Side::kControlled);
  QueueFrames(link, 2);
  link.can_write = 1;
  // Held frames stay in the queue: the same two leave together at the end, once both flags are
  // set.
  EXPECT_EQ(link.ChkWrite(), 0);  // data transfer off
  link.data_transfer = 1;
  link.can_write = 0;
  EXPECT_EQ(link.ChkWrite(), 0);
  link.can_write = 1;
  EXPECT_EQ(link.ChkWrite(), 2);
}

TEST(IecFrameWindow, FramesCarryTheReceiveField) {
  MemLink link(Side::kControlled);
  link.data_transfer = 1;
  link.can_write = 1;
  for (uint16_t ns = 0; ns <= 6; ns += 2) link.Feed(Interrogation(ns, 0));
  QueueFrames(link, 1);
  ASSERT_EQ(link.ChkWrite(), 1);
  // Four frames received make the receive field 8, found at offset 4 of an I-frame. Four are too
  // few to trigger an S-frame, so the I-frame is the first thing in `written`.
  EXPECT_EQ(Get16(link.written.data() + 4), 8);
}

TEST(IecFrameAcknowledge, TheControlledSideAcknowledgesWithinT2OrAfterWFrames) {
  MemLink link(Side::kControlled);
  link.ResetFrameState();
  link.data_transfer = 1;
  const uint32_t t2 = link.settings.t2;
  EXPECT_EQ(t2, 1000u);
  // Nothing received: nothing due before t3.
  EXPECT_EQ(link.SuperviseDueMs(link.last_send_tick.load()), link.settings.t3);
  link.Feed(Interrogation(0, 0));
  EXPECT_TRUE(link.written.empty());
  // t2 runs from the first I-frame not yet acknowledged, so the moments below are counted from
  // that tick and not from the time of the test.
  uint32_t now = link.first_unacked_tick.load();
  EXPECT_EQ(link.SuperviseDueMs(now), t2);
  EXPECT_EQ(link.Supervise(now + t2 - 1), 0);
  // An own I-frame carries the receive field: nothing more is due.
  link.can_write = 1;
  QueueFrames(link, 1);
  ASSERT_EQ(link.ChkWrite(), 1);
  EXPECT_EQ(Get16(link.TakeWritten().data() + 4), 2);
  EXPECT_EQ(link.Unacknowledged(), 0);
  // A frame that gets no answer: an S-frame once it has waited t2.
  link.Feed(Interrogation(2, 2));
  now = link.first_unacked_tick.load();
  // A result of 1 means that Supervise sent a frame; 0 is nothing to do and -1 a link closed at
  // this call.
  EXPECT_EQ(link.Supervise(now + t2), 1);
  EXPECT_EQ(ToHex(link.TakeWritten()), "68 04 01 00 04 00");
  EXPECT_EQ(link.Unacknowledged(), 0);
  // w frames without an answer are acknowledged at once, with the w-th; w is a setting.
  for (int w : {8, 3}) {
    SCOPED_TRACE(w);
    link.settings.w = w;
    // Continues from the field now due. With w = 8 it starts at 4, seven frames pass silently, the
    // eighth carries 18 and the S-frame acknowledges 20. The round with w = 3 then goes on from 20
    // on the same link. The receive field stays at 2, as only one own I-frame was sent.
    uint16_t ns = link.NR.load();
    for (int i = 0; i < w - 1; ++i, ns += 2) link.Feed(Interrogation(ns, 2));
    EXPECT_TRUE(link.written.empty());
    link.Feed(Interrogation(ns, 2));
    uint8_t s[6];
    BuildControlFrame(s, kSFrame, static_cast<uint16_t>(ns + 2));
    EXPECT_EQ(ToHex(link.TakeWritten()), ToHex(s, 6));
    EXPECT_EQ(link.Unacknowledged(), 0);
  }
}

// The supervision of a link on an injected clock: what Supervise does at each moment, on both
// sides, with short timers as a test's settings give them.
TEST(IecFrameSupervision, T3SendsATestFrameAndT1ClosesAnUnconfirmedLink) {
  for (Side side : {Side::kControlled, Side::kControlling}) {
    SCOPED_TRACE(side == Side::kControlled ? "controlled" : "controlling");
    MemLink link(side);
    link.settings.t1 = 2000;
    link.settings.t3 = 3000;
    link.ResetFrameState();
    // Supervise and SuperviseDueMs take the moment as an argument, so the test walks through
    // seconds without waiting. Every moment is an offset from this tick.
    uint32_t start = link.last_send_tick.load();
    // Silence: TESTFR act after t3, then nothing until t1 has run out on it.
    EXPECT_EQ(link.SuperviseDueMs(start), 3000u);
    EXPECT_EQ(link.Supervise(start + 2999), 0);
    EXPECT_EQ(link.Supervise(start + 3000), 1);
    EXPECT_EQ(ToHex(link.TakeWritten()), "68 04 43 00 00 00");
    EXPECT_EQ(link.SuperviseDueMs(start + 3000), 2000u);
    EXPECT_EQ(link.Supervise(start + 4999), 0);
    EXPECT_TRUE(link.written.empty());
    // Its confirmation stops t1; t3 runs from the last frame again.
    link.Feed(Hex("68 04 83 00 00 00"));
    // Feed has no time argument, so the receive tick is put on the test's own time line by hand.
    // With t3 = 3000 the next test frame is due at start + 7000, which leaves 1000 ms at start +
    // 6000.
    link.last_receive_tick = start + 4000;
    EXPECT_EQ(link.Supervise(start + 6000), 0);
    EXPECT_EQ(link.SuperviseDueMs(start + 6000), 1000u);
    EXPECT_TRUE(link.faults.empty());
    // An unanswered TESTFR act closes the link after t1.
    EXPECT_EQ(link.Supervise(start + 7000), 1);
    link.TakeWritten();
    EXPECT_EQ(link.Supervise(start + 9000), -1);
    ASSERT_EQ(link.faults.size(), 1u);
    EXPECT_EQ(link.faults[0], "*** No TESTFR con within t1 (2000 ms), link closed");
    EXPECT_EQ(link.Supervise(start + 20000), 0);  // told once
    EXPECT_EQ(link.faults.size(), 1u);
  }
}

// t1 times the controlling side's STARTDT act too: a peer that takes the connection and never
// confirms it is closed at t1, long before t3 of silence would bring a test frame. The STARTDT act
// that a controlled station sends of its own is not the standard's and stays untimed.
TEST(IecFrameSupervision, AStartdtActUnconfirmedForT1ClosesTheLink) {
  {
    MemLink station(Side::kControlled);
    station.settings.t1 = 2000;
    // Longer than the 30 s tried below, so no test frame can come due and be mistaken for a
    // reaction to the STARTDT act.
    station.settings.t3 = 60000;
    station.ResetFrameState();
    ASSERT_EQ(station.SendF(kStartDtAct), 6);
    EXPECT_EQ(station.Supervise(station.last_send_tick.load() + 30000), 0);
    EXPECT_TRUE(station.faults.empty());
  }
  for (bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "unconfirmed");
    MemLink link(Side::kControlling);
    link.settings.t1 = 2000;
    link.settings.t3 = 60000;
    link.ResetFrameState();
    ASSERT_EQ(link.SendF(kStartDtAct), 6);
    EXPECT_EQ(ToHex(link.TakeWritten()), "68 04 07 00 00 00");
    // t1 is counted from the sending of the act: 500 ms later 1500 of the 2000 are left.
    uint32_t sent = link.startdt_tick.load();
    EXPECT_EQ(link.SuperviseDueMs(sent + 500), 1500u);
    EXPECT_EQ(link.Supervise(sent + 1999), 0);
    if (confirmed) {
      // The confirmation does two things: it stops t1 for the act and switches data transfer on.
      link.Feed(Hex("68 04 0B 00 00 00"));
      EXPECT_EQ(link.data_transfer.load(), 1);
      EXPECT_EQ(link.Supervise(sent + 30000), 0);
      EXPECT_TRUE(link.faults.empty());
      continue;
    }
    EXPECT_EQ(link.Supervise(sent + 2000), -1);
    ASSERT_EQ(link.faults.size(), 1u);
    EXPECT_EQ(link.faults[0], "*** No STARTDT con within t1 (2000 ms), link closed");
  }
}

TEST(IecFrameSupervision, AnIFrameUnacknowledgedForT1ClosesTheLink) {
  struct Case {
    const char* name;
    const char* acknowledgement;  // what the peer sends after the frames left ("": nothing)
    bool closed;                  // Supervise closes the link once t1 has run out
  };
  const Case cases[] = {
      {"no acknowledgement", "", true},
      {"the first of two acknowledged: t1 runs on for the second", "68 04 01 00 02 00", true},
      {"both acknowledged", "68 04 01 00 04 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemLink link(Side::kControlled);
    link.settings.t1 = 2000;
    // Keeps t3 out of the way: at 30 s the acknowledged case must show no activity whatever.
    link.settings.t3 = 60000;
    link.ResetFrameState();
    link.data_transfer = 1;
    link.can_write = 1;
    QueueFrames(link, 2);
    ASSERT_EQ(link.ChkWrite(), 2);
    uint32_t sent = link.last_send_tick.load();
    // In the second case the acknowledgement does not restart t1. The remaining frame is still
    // timed from when it was sent, so the link closes at the same moment as without an
    // acknowledgement.
    link.Feed(Hex(c.acknowledgement));
    link.TakeWritten();
    EXPECT_EQ(link.Supervise(sent + 1999), 0);
    if (!c.closed) {
      EXPECT_EQ(link.Supervise(sent + 30000), 0);
      EXPECT_TRUE(link.faults.empty());
      continue;
    }
    EXPECT_EQ(link.SuperviseDueMs(sent + 1000), 1000u);
    EXPECT_EQ(link.Supervise(sent + 2000), -1);
    ASSERT_EQ(link.faults.size(), 1u);
    // Only the end of the line is compared, so its beginning may differ between the two closing
    // cases.
    EXPECT_NE(link.faults[0].find("not acknowledged within t1 (2000 ms), link closed"), std::string::npos)
        << link.faults[0];
  }
}

// StationLog takes a plain function pointer as its clock, which a lambda with captures cannot be,
// so the tick lives in a global that the test moves forward.
uint32_t g_log_tick = 0;
uint32_t LogTick() { return g_log_tick; }

// A station that keeps failing the same way writes each line once, then its count now and then
// and when it resets (a new connection, or one that works again); new lines stop at twenty.
TEST(IecStationLog, ARepeatedLineIsLoggedOnceThenItsCountNowAndThen) {
  testing_support::TempHome home;
  // Reads the log file afresh at each call and returns the texts of this station's warnings in
  // order. The 19 skipped below is the length of "[warning] IECSRV1: ".
  auto lines = [&] {
    std::vector<std::string> out;
    std::string text = testing_support::ReadFile(home.File("Logs/volmora.log"));
    for (size_t at = text.find("[warning] IECSRV1: "); at != std::string::npos;
         at = text.find("[warning] IECSRV1: ", at + 1)) {
      size_t from = at + 19;
      out.push_back(text.substr(from, text.find('\n', from) - from));
    }
    return out;
  };
  // Only 256 ms before the wrap, so the tick passes zero in the first round of the loop. The
  // elapsed times come out right only by unsigned subtraction.
  g_log_tick = 0xFFFFFF00u;  // the tick count may wrap meanwhile
  StationLog log(LogTick);
  log.SetName("IECSRV1");
  // 300 rounds of one second stay below the ten minutes of kRepeatReportMs, so each text is logged
  // once and its 299 repeats are only counted.
  for (int dial = 0; dial < 300; ++dial) {
    log.Error("A");
    log.Error("B");
    g_log_tick += 1000;
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"A", "B"}));
  g_log_tick = 0xFFFFFF00u + StationLog::kRepeatReportMs;  // ten minutes after both were logged
  // The first call is the 300th repeat and comes when the ten minutes are up, so it logs the count
  // and restarts it. The second is the one repeat that the Reset reports 5 s later. B was not
  // reported in between, so its 299 still run from the start, 605 s.
  log.Error("A");
  log.Error("A");
  EXPECT_EQ(lines(), (std::vector<std::string>{"A", "B", "A (300 more in 600 s)"}));
  g_log_tick += 5000;
  log.Reset();
  EXPECT_EQ(lines(), (std::vector<std::string>{"A", "B", "A (300 more in 600 s)", "A (1 more in 5 s)",
                                               "B (299 more in 605 s)"}));
  // News again after the reset; at most twenty lines until the next.
  for (int i = 0; i < 25; ++i) log.Error("line " + std::to_string(i % 22));
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 25u);
  EXPECT_EQ(got[5], "line 0");
  EXPECT_EQ(got[24], "line 19 (further new errors on the console only)");
}

TEST(IecFrameWindow, KIsASetting) {
  for (int k : {1, 12, 40}) {
    SCOPED_TRACE(k);
    MemLink link(Side::kControlled);
    link.settings.k = k;
    link.data_transfer = 1;
    link.can_write = 1;
    // More than the largest window plus one, so it is k that limits each result and not an empty
    // queue.
    QueueFrames(link, 50);
    EXPECT_EQ(link.ChkWrite(), k);
    EXPECT_EQ(link.Outstanding(), k);
    EXPECT_EQ(FramesIn(link.TakeWritten()), k);
    link.can_write = 1;
    EXPECT_EQ(link.ChkWrite(), 0);
    // One acknowledged: one more leaves.
    link.Feed(Hex("68 04 01 00 02 00"));
    EXPECT_EQ(link.ChkWrite(), 1);
  }
}

TEST(IecQuality, EachBitHasItsPlaceInTheArchiveAttributeAndBack) {
  struct Case {
    const char* bit;
    uint8_t q;
    bool qds;
    bool time_invalid;
    int32_t attr;
  };
  const Case cases[] = {
      {"good", 0x00, true, false, 0},          {"invalid", 0x80, true, false, 0x10},
      {"not topical", 0x40, true, false, 0x08}, {"substituted", 0x20, true, false, 3},
      {"blocked", 0x10, true, false, 0x20},     {"overflow", 0x01, true, false, 0x40},
      {"invalid time", 0x00, true, true, 0x10}, {"all of them", 0xF1, true, false, 0x7B},
      {"a single point's state is no overflow", 0x01, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(QualityAttr(c.q, c.qds, c.time_invalid), c.attr);
    // The way back is tested only where nothing was merged. An invalid time gives the same 0x10 as
    // the invalid bit, and a single point's state bit gives nothing, so neither can be recovered
    // from the attribute.
    if (c.qds && !c.time_invalid) {
      EXPECT_EQ(AttrQuality(c.attr), c.q);
    }
  }
  // Sources other than hand entry are no substitution.
  EXPECT_EQ(AttrQuality(1), 0);
  // Substitution is the value 3 of the two low bits, not a flag: 2 shares a bit with it and still
  // gives no quality bit.
  EXPECT_EQ(AttrQuality(2), 0);
}

CP56Time2a Cp(int y, int mo, int d, int h, int mi, int s) {
  CP56Time2a cp;
  // MakeCP56 takes whole seconds, while the encoded time holds milliseconds: 10 s appear below as
  // 10 27, which is 10000.
  MakeCP56(&cp, y % 100, mo, d, h, mi, s);  // the year of the century, as it travels
  return cp;
}

TEST(IecElements, SpecialUseLayoutsByteForByte) {
  const CP56Time2a day = Cp(2024, 3, 15, 0, 0, 0);  // 00 00 00 00 0F 03 18
  const CP56Time2a t = Cp(2024, 3, 15, 12, 30, 0);   // 00 00 1E 0C 0F 03 18
  struct Case {
    const char* name;
    int size;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    DayProfile d;
    d.count = 48;
    d.top = 6553.6f;
    d.base = 0;
    d.slot[0] = {1000, kSlotPresent};
    d.day = day;
    std::vector<uint8_t> b(DayProfile::kSize);
    d.Encode(b.data());
    // 0x30 is the count 48, then come the two limits as little-endian floats, then slots of three
    // bytes: 1000 is E8 03, followed by the mark 64. The other 49 slots were not set and carry C9.
    // The size is 1 + 4 + 4 + 50 * 3 + 7 = 166.
    std::string want = "30 CD CC CC 45 00 00 00 00 E8 03 64";
    for (int i = 1; i < 50; ++i) want += " 00 00 C9";
    want += " 00 00 00 00 0F 03 18";
    cases.push_back({"136 day profile", 166, b, want});
  }
  {
    Instant v;
    v.value[0] = 230.1f;
    v.value[11] = 50.0f;
    v.time = t;
    std::vector<uint8_t> b(Instant::kSize);
    v.Encode(b.data());
    std::string want = "9A 19 66 43";
    for (int i = 1; i < 11; ++i) want += " 00 00 00 00";
    want += " 00 00 48 42 00 00 1E 0C 0F 03 18";
    cases.push_back({"137 instantaneous values", 55, b, want});
  }
  {
    Logbook v;
    v.entry[0] = {30, t};
    std::vector<uint8_t> b(Logbook::kSize);
    v.Encode(b.data());
    std::string want = "1E 00 00 1E 0C 0F 03 18";
    // An entry that was not set is not all zero: its time defaults to day 1 of month 1, which
    // shows as 01 01 near the end of the eight bytes.
    for (int i = 1; i < 30; ++i) want += " 00 00 00 00 00 01 01 00";
    cases.push_back({"138 logbook", 240, b, want});
  }
  {
    ClockDiff v;
    v.t1 = Cp(2024, 3, 15, 12, 30, 10);
    v.t2 = t;
    std::vector<uint8_t> b(ClockDiff::kSize);
    v.Encode(b.data());
    cases.push_back({"139 clock difference", 14, b, "10 27 1E 0C 0F 03 18 00 00 1E 0C 0F 03 18"});
  }
  {
    Readings v;
    v.value[0] = 123456;
    v.value[4] = -2;
    v.time = t;
    std::vector<uint8_t> b(Readings::kSize);
    v.Encode(b.data());
    cases.push_back({"141 five readings", 27, b,
                     "40 E2 01 00 00 00 00 00 00 00 00 00 00 00 00 00 FE FF FF FF 00 00 1E 0C 0F 03 18"});
  }
  {
    Text v;
    v.Set(std::string(40, 'A'));
    std::vector<uint8_t> b(Text::kSize);
    v.Encode(b.data());
    std::string want;
    // Forty characters are cut to 31, so that the field of 32 bytes still ends in a zero.
    for (int i = 0; i < 31; ++i) want += "41 ";
    want += "00";
    cases.push_back({"142 text cut to 31", 32, b, want});
  }
  {
    Request v;
    v.code = 13;
    v.flags = 0x80;
    v.status = 1;
    v.live = 2;
    v.time = day;
    std::vector<uint8_t> b(Request::kSize);
    v.Encode(b.data());
    cases.push_back({"160 request", 11, b, "0D 80 01 02 00 00 00 00 0F 03 18"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(c.bytes.size()), c.size);
    EXPECT_EQ(ToHex(c.bytes), c.expected);
  }
}

TEST(IecElements, DecodeReadsBackWhatEncodeWrote) {
  DayProfile d;
  d.count = 46;
  d.top = 655360;
  d.base = 0;
  for (int i = 0; i < 50; ++i) d.slot[i] = {static_cast<uint16_t>(i * 1000), kSlotPresent};
  d.day = Cp(2024, 10, 27, 0, 0, 0);
  uint8_t b[DayProfile::kSize];
  d.Encode(b);
  DayProfile r;
  r.Decode(b);
  EXPECT_EQ(r.count, 46);
  EXPECT_EQ(r.slot[49].value, 49000);
  // The raw value is a share of 65536 of the range between base and top: slot 1 holds 1000, and
  // 1000 / 65536 * 655360 is 10000.
  EXPECT_DOUBLE_EQ(r.Value(1), 10000.0);
  EXPECT_EQ(std::memcmp(r.day.b, d.day.b, 7), 0);
}

TEST(IecFrameBuild, IFrameLengthsFollowTheAsdu) {
  frm f;
  f.SetAsdu(C_IC_NA_1, 1, kCauseActCon, 3, 0x0102, 0);
  f.Elements()[0] = 20;
  // The 4 is three bytes of object address plus the qualifier. With the twelve bytes in front of
  // them that makes 16, and the length octet, which leaves out itself and the start byte, is 0x0E.
  EXPECT_EQ(CompleteIFrame(&f, 4), 16);
  EXPECT_EQ(ToHex(f.b, 16), "68 0E 00 00 00 00 64 01 07 03 02 01 00 00 00 14");
  uint8_t s[6];
  BuildControlFrame(s, kSFrame, 0x1234);
  EXPECT_EQ(ToHex(s, 6), "68 04 01 00 34 12");
  // The same number is passed as for the S-frame, but a U-frame has no receive field and its last
  // two octets stay zero.
  BuildControlFrame(s, kTestFrCon, 0x1234);
  EXPECT_EQ(ToHex(s, 6), "68 04 83 00 00 00");
}

TEST(IecObjects, SelectionByCommonAddressAndObjectAddress) {
  struct Case {
    uint32_t ca, ioa, asdu, numb;
    int selected;
  };
  // A common address of 0 selects every station. Of the object address the last three decimal
  // digits count, and a 0 among them matches any digit: 120 takes 1120 and 2129 but not 1131, 5
  // takes 3335 but not 3336, and 1000 ends in three zeros and so takes 1201.
  const Case cases[] = {
      {0, 0, 7, 1201, 1},    {7, 0, 7, 1201, 1},   {8, 0, 7, 1201, 0},
      {0, 120, 1, 1120, 1},  {0, 120, 1, 2129, 1}, {0, 120, 1, 1131, 0},
      {0, 125, 1, 1125, 1},  {0, 125, 1, 1121, 0}, {0, 5, 1, 3335, 1},
      {0, 5, 1, 3336, 0},    {0, 9120, 1, 1121, 1},  // digits above the hundreds are ignored
      {0, 1000, 1, 1201, 1},
  };
  for (const Case& c : cases) {
    obj_def o;
    o.asdu = c.asdu;
    o.numb = c.numb;
    EXPECT_EQ(IsObj(&o, c.ca, c.ioa), c.selected) << c.ca << "/" << c.ioa << " vs " << c.numb;
  }
}

TEST(IecObjects, NumberReadings) {
  EXPECT_EQ(AsduAsInt(0x1234), 1234);
  // The hex digits are read as decimal places, so A counts as ten in the tens place: 10 * 10 + 1 =
  // 101. Only the low 16 bits are used, as the next line shows.
  EXPECT_EQ(AsduAsInt(0x00A1), 101);
  EXPECT_EQ(AsduAsInt(0x10001), 1);
  EXPECT_EQ(a2i("42", 0, 100), 42);
  // Results are clamped to the two limits, also when the number is too large for an int. A null or
  // empty text gives the lower limit, not zero.
  EXPECT_EQ(a2i("-5", 1, 255), 1);
  EXPECT_EQ(a2i("99999999999", 1, 255), 255);
  EXPECT_EQ(a2i(nullptr, 3, 9), 3);
  EXPECT_EQ(a2i("", 3, 9), 3);
}

TEST(IecTrace, LinesOfEachFrameKind) {
  frm f;
  f.SetAsdu(M_ME_TF_1, 1, 1, 0, 0x0102, 1201);
  FloatTimed v;
  v.value = 12.5f;
  v.time = Cp(2024, 3, 15, 12, 30, 0);
  v.Encode(f.Elements());
  int size = CompleteIFrame(&f, 3 + FloatTimed::kSize);
  // SetAsdu and CompleteIFrame leave the control fields at zero, so the test fills them in as
  // sending would: fields 4 and 2 show as NS=2 and NR=1.
  Put16(f.b + 2, 4);
  Put16(f.b + 4, 2);
  // The numbers are shown, not the fields (twice the numbers).
  EXPECT_EQ(FormatFrame(">>", f.b, size),
            ">> [NS=2 NR=1] T036 ASDU=0102 Cause=01 Obj=1201 15/03/2024 12:30  12.5");
  // Len is the length passed in, here cut to 6, and only that many bytes are dumped. The frame's
  // own length octet, 0x19, still tells of all 27 bytes.
  EXPECT_EQ(FormatControlling(false, f.b, 6), ">>> I(NS=2,NR=1,Len=6)\n>>> 68 19 04 00 02 00");
  uint8_t s[6];
  BuildControlFrame(s, kSFrame, 10);
  EXPECT_EQ(FormatFrame("<<", s, 6), "<< S(NR=5)");
  EXPECT_EQ(FormatControlling(true, s, 6), "<<< S(NR=5)");
  BuildControlFrame(s, kStartDtAct, 0);
  EXPECT_EQ(FormatFrame(">>", s, 6), ">> U(0x07)");
  EXPECT_EQ(FormatControlling(false, s, 6), ">>> U(0x07)");
  frm r;
  r.SetAsdu(kRequest, 1, 6, 0, 0, 0);
  Request q;
  q.code = 13;
  q.time = Cp(2024, 3, 14, 0, 0, 0);
  q.Encode(r.Elements());
  size = CompleteIFrame(&r, 3 + Request::kSize);
  EXPECT_EQ(FormatFrame("<<", r.b, size),
            "<< [NS=0 NR=0] T160 ASDU=0000 Cause=06 Obj=0 14/03/2024  code=13 flg=0x00 status=0 live=0");
  EXPECT_EQ(FormatControlling(true, r.b, 6 + 6), "<<< I(NS=0,NR=0)\n<<< 68 18 00 00 00 00 A0 01 06 00 00 00");
  // A short frame is traced as far as it goes.
  EXPECT_EQ(FormatFrame("<<", r.b, 8), "<< [NS=0 NR=0] ");
}

}  // namespace
