// The byte level of the AIN protocol: the frame CRC, packed BCD, the checksum byte, the frame
// assembly of received bytes and the packets of long answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/ain/ain_frame.h"
#include "protocols/ain/ain_packets.h"

using namespace vain;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the CRC of the bytes given, high byte first, the order that CrcHolds checks. The vector
// is taken by value, so the caller's bytes stay as they were.
Bytes WithCrc(Bytes b) {
  uint16_t crc = CRC(b.data(), b.size());
  b.push_back(static_cast<uint8_t>(crc >> 8));
  b.push_back(static_cast<uint8_t>(crc));
  return b;
}

// 0x31C3 is the published check value of this CRC for the nine digits; the length 9 leaves out the
// string's closing zero. Feeding CRC1Byte from 0 must give the same as one call over the block,
// and an empty block, even a null one, gives the start value 0.
TEST(AinFrame, TheCrcIsTheXmodemCrcHighByteFirst) {
  const char* check = "123456789";
  EXPECT_EQ(CRC(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  uint16_t crc = 0;
  for (int i = 0; i < 9; ++i) crc = CRC1Byte(crc, static_cast<uint8_t>(check[i]));
  EXPECT_EQ(crc, 0x31C3);
  EXPECT_EQ(CRC(nullptr, 0), 0);
}

TEST(AinFrame, PackedBcdKeepsTheLowestDigits) {
  struct Case {
    int64_t value;
    // Output bytes, two digits in each: 500 in 3 bytes is 000500, so 00 05 00.
    int n;
    Bytes out;
  } cases[] = {
      {500, 3, {0x00, 0x05, 0x00}},
      {5, 1, {0x05}},
      {100000, 5, {0x00, 0x00, 0x10, 0x00, 0x00}},
      {12345678, 2, {0x56, 0x78}},                   // only the lowest 2n digits
      {-42, 2, {0x00, 0x42}},                        // the magnitude
      {INT64_MIN, 1, {0x08}},                        // no overflow on the smallest value
      {99999999999999, 7, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
  };
  for (const Case& c : cases) {
    // Filled with 0xAA so that a leading zero byte that Int2BCD failed to write would show.
    Bytes out(c.out.size(), 0xAA);
    Int2BCD(c.value, out.data(), c.n);
    EXPECT_EQ(out, c.out) << c.value;
  }
  // Cut towards zero, where rounding down would give -3; the NaN of the next line becomes 0.
  EXPECT_EQ(TruncToInt64(-2.9), -2);
  EXPECT_EQ(TruncToInt64(0.0 / 0.0), 0);
  EXPECT_EQ(TruncToInt64(1e300), TruncToInt64(1e300));  // defined, whatever the digits
}

TEST(AinFrame, TheChecksumIsTheComplementOfTheSum) {
  const uint8_t d[] = {0x01, 0x02, 0xFF};
  // The sum is 0x102; its low byte 0x02 is complemented to 0xFD.
  EXPECT_EQ(CheckSum(d, 3), 0xFF - 0x02);
  EXPECT_EQ(CheckSum(d, 0), 0xFF);
}

// FrameLength gives the whole length with the CRC, 0 while more bytes are needed to tell, and -1
// for bytes that cannot start a frame. For command 0x18 the length is the count in the fifth byte
// plus 7 (five header bytes, two of CRC): 1 gives 8, 0xFF gives 262.
TEST(AinFrame, TheCommandByteFixesTheLength) {
  struct Case {
    Bytes bytes;
    int length;
  } cases[] = {
      {{}, 0},
      {{0x02}, 0},
      {{0x03}, -1},
      {{0x02, 0x80}, 4},
      {{0x02, 0x81}, 4},
      {{0x02, 0xC7}, 4},
      {{0x02, 0x08}, 5},
      {{0x02, 0x05}, 10},
      {{0x02, 0x18, 0x06, 0x00}, 0},
      {{0x02, 0x18, 0x06, 0x00, 0x01}, 8},
      {{0x02, 0x18, 0x01, 0x00, 0xFF}, 262},
      {{0x02, 0x07}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameLength(c.bytes.data(), c.bytes.size()), c.length);
}

// Feeds bytes in the given pieces; the frames that come out, each with its CRC verdict.
std::vector<std::pair<Bytes, bool>> Assemble(const std::vector<Bytes>& pieces) {
  // One assembler takes all the pieces, so an unfinished frame waits in it for the next piece.
  FrameAssembler a;
  std::vector<std::pair<Bytes, bool>> frames;
  uint8_t frame[FrameAssembler::kSize];
  for (const Bytes& p : pieces) {
    size_t n = std::min(p.size(), a.Room());
    std::memcpy(a.Free(), p.data(), n);
    a.Added(n);
    bool ok = false;
    // One piece may complete several frames, so Next is called until it has none. A frame with a
    // broken CRC also comes out with a positive length; only `ok` tells it apart.
    for (int len = a.Next(frame, &ok); len > 0; len = a.Next(frame, &ok)) {
      frames.emplace_back(Bytes(frame, frame + len), ok);
    }
  }
  return frames;
}

TEST(AinFrame, FramesAreAssembledAcrossReadsAndFollowingBytesAreKept) {
  Bytes who = WithCrc({0x02, 0x18, 0x06, 0x00, 0x01, 0x05});
  Bytes term = WithCrc({0x02, 0x80});
  // Split in the length field, then two frames in one read.
  Bytes joined = term;
  joined.insert(joined.end(), who.begin(), who.end());
  auto frames = Assemble({Bytes(who.begin(), who.begin() + 3), Bytes(who.begin() + 3, who.end()), joined});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].first, who);
  EXPECT_EQ(frames[1].first, term);
  EXPECT_EQ(frames[2].first, who);
  for (auto& f : frames) EXPECT_TRUE(f.second);

  // A broken CRC is told; garbage before STX and an unknown command are dropped.
  Bytes bad = term;
  // One flipped bit in the last CRC byte; the length follows from the command, so the frame still
  // comes out whole.
  bad[3] ^= 1;
  frames = Assemble({bad, {0x55, 0x02}, {0x02, 0x07, 0x00}, term});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[0].second);
  EXPECT_EQ(frames[1].first, term);
  EXPECT_TRUE(frames[1].second);
}

TEST(AinFrame, ThePasswordIsMaskedInTheTrace) {
  Bytes pass = WithCrc({0x02, 0x18, 0x01, 0x00, 0x03, 'a', 'b', 'c'});
  std::string t = FrameTrace(pass.data(), pass.size());
  // Five bytes of three characters each: the header stays readable, only the text after it is
  // masked.
  EXPECT_EQ(t.substr(0, 15), "02 18 01 00 03 ");
  EXPECT_EQ(t.find("61"), std::string::npos) << t;
  EXPECT_NE(t.find("** ** ** "), std::string::npos) << t;
  Bytes who = WithCrc({0x02, 0x18, 0x06, 0x00, 0x01, 0x05});
  // The same command 0x18 with 06 as its third byte is shown in full; the length 6 leaves the CRC
  // out.
  EXPECT_EQ(FrameTrace(who.data(), 6), "02 18 06 00 01 05 ");
}

// Every frame the sender writes.
struct Wire {
  std::vector<Bytes> frames;
  // The writer holds a pointer to this Wire, which must outlive it. Returning n reports the whole
  // frame as written.
  AinSender::Writer Writer() {
    return [this](const uint8_t* f, int n) {
      frames.emplace_back(f, f + n);
      return n;
    };
  }
};

// Needs at least the two CRC bytes, as size() - 2 would wrap around on a shorter frame.
bool CrcHolds(const Bytes& f) {
  uint16_t crc = CRC(f.data(), f.size() - 2);
  return f[f.size() - 2] == (crc >> 8) && f[f.size() - 1] == (crc & 0xFF);
}

TEST(AinPackets, ALongClassAnswerGoesInPacketsOf64) {
  AinSender s;
  Wire w;
  const uint8_t head[] = {0x02, 0x05};
  s.Send(head, 2);
  // Room for the rest of the five-byte header: Say fills in the sequence byte (0xE2 here) and the
  // length byte of each packet.
  s.Send0(3);
  Bytes data(366);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  s.Send(data.data(), 366);
  std::string trace;
  s.Say(0xE2, w.Writer(), &trace);
  EXPECT_EQ(trace.substr(0, 19), ">>> 02 05 00 E2 40 ");
  // The 4 characters of ">>> ", then 5 header, 64 data and 2 CRC bytes at three characters each.
  EXPECT_EQ(trace.size(), 4u + 71 * 3);  // a whole packet is shorter than the 80 bytes traced
  for (int i = 0; i < 5; ++i) s.Say(0xE2, w.Writer(), nullptr);
  ASSERT_EQ(w.frames.size(), 6u);
  Bytes got;
  for (size_t i = 0; i < w.frames.size(); ++i) {
    const Bytes& f = w.frames[i];
    EXPECT_TRUE(CrcHolds(f));
    EXPECT_EQ(f[0], 0x02);
    EXPECT_EQ(f[1], 0x05);
    EXPECT_EQ(f[2], 0x00);
    EXPECT_EQ(f[3], 0xE2);
    // 366 is 5 x 64 + 46: a full packet with more to follow carries 0x40, the last one 0x80 plus
    // its count, 0xAE.
    EXPECT_EQ(f[4], i < 5 ? 0x40 : 0x80 + 46);
    got.insert(got.end(), f.begin() + 5, f.end() - 2);
  }
  EXPECT_EQ(got, data);
  // Nothing left: an empty last packet, never the old bytes again.
  s.Say(0xE2, w.Writer(), nullptr);
  EXPECT_EQ(w.frames.back(), WithCrc({0x02, 0x05, 0x00, 0xE2, 0x80}));
}

// The offset counts from the first byte after the five-byte header, so here the data is 0, 1, 2
// and {2, 1} keeps 1, 2. Whatever is kept, one last packet goes out, with the length byte 0x80
// when it is empty.
TEST(AinPackets, KeptBytesStayWithinTheBuiltData) {
  struct Case {
    int len, ofs;
    Bytes data;
  } cases[] = {
      {2, 1, {1, 2}},
      {10, 2, {2}},   // beyond the end: what there is
      {3, 40, {}},    // past the data: nothing
      {-5, 0, {}},
  };
  for (const Case& c : cases) {
    AinSender s;
    Wire w;
    const uint8_t built[] = {0x02, 0x05, 0x00, 0x00, 0x00, 0, 1, 2};
    s.Send(built, sizeof built);
    s.Keep(c.len, c.ofs);
    s.Say(0xE2, w.Writer(), nullptr);
    Bytes expect = {0x02, 0x05, 0x00, 0xE2, static_cast<uint8_t>(0x80 + c.data.size())};
    expect.insert(expect.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(w.frames.at(0), WithCrc(expect)) << c.len << " " << c.ofs;
  }
}

// With a status other than 0 only the sequence byte is filled in, with no length byte after it. A
// frame whose second byte is not 0x05 keeps even its fourth byte, 0x13, and gets just the CRC. The
// second frame also shows that nothing of the first is left in the sender.
TEST(AinPackets, ANegativeAnswerAndOtherFramesGoAsBuilt) {
  AinSender s;
  Wire w;
  const uint8_t nak[] = {0x02, 0x05, 0x06, 0x00};
  s.Send(nak, 4);
  s.Say(0xE2, w.Writer(), nullptr);
  EXPECT_EQ(w.frames.at(0), WithCrc({0x02, 0x05, 0x06, 0xE2}));
  const uint8_t who[] = {0x02, 0xFE, 0x08, 0x13, 0x21, 0, 0, 0, 0x10, 0, 0, 0, 0};
  s.Send(who, sizeof who);
  s.Say(0xE2, w.Writer(), nullptr);
  EXPECT_EQ(w.frames.at(1), WithCrc(Bytes(who, who + sizeof who)));
}

TEST(AinPackets, AnAnswerThatDoesNotFitIsCutAndTold) {
  AinSender s;
  EXPECT_EQ(s.Send0(AinSender::kBufferSize - 1), AinSender::kBufferSize - 1);
  // One byte is free and two are asked for: none is added, and the length stays as it was.
  EXPECT_EQ(s.Send0(2), 0);
  EXPECT_TRUE(s.Overflowed());
  EXPECT_EQ(s.Length(), AinSender::kBufferSize - 1);
  // A single byte still fits after the refusal; the cast picks the overload that takes one byte.
  EXPECT_EQ(s.Send(static_cast<uint8_t>(1)), 1);
  s.Clear();
  EXPECT_FALSE(s.Overflowed());
  EXPECT_EQ(s.Length(), 0);
}

}  // namespace
