// Frames of the client-request protocol: checksum, compression rule, reassembly.
#include "host/clientreq/hostmsg.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vhost;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// All reads go to the caller's parser, so a frame may begin in one read and end in a later one,
// even across calls. `drops` is added to, not reset, and Feed's result is ignored here.
std::vector<HostRequest> ParseAll(FrameParser& p, const std::vector<std::vector<uint8_t>>& reads,
                                  int* drops = nullptr) {
  std::vector<HostRequest> got;
  for (const auto& r : reads) {
    p.Feed(r.data(), r.size(), [&](HostRequest&& req) { got.push_back(std::move(req)); },
           [&](FrameParser::Drop) { if (drops) ++*drops; });
  }
  return got;
}

TEST(HostMsg, Crc16IsXmodem) {
  auto check = Bytes("123456789");
  // 0x31C3 is the published CRC-16/XMODEM check value for these nine digits.
  EXPECT_EQ(Crc16(check.data(), check.size()), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
  // The whole-buffer CRC is the byte step folded over the bytes.
  std::mt19937 rng(4);
  std::vector<uint8_t> random(1000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  // The fold must begin at 0, the value Crc16 gives for no bytes.
  uint16_t stepped = 0;
  for (uint8_t b : random) stepped = CalcCRC(stepped, b);
  EXPECT_EQ(Crc16(random.data(), random.size()), stepped);
}

TEST(HostMsg, CompressionRule) {
  std::mt19937 rng(9);
  std::vector<uint8_t> random65(65);
  for (auto& b : random65) b = static_cast<uint8_t>(rng());
  // 64 against 65 equal bytes pins the lower bound; the random 65 show that length alone does not
  // decide, and the last two rows put the upper bound between 260,095 and 1,000,000.
  struct { const char* name; std::vector<uint8_t> payload; bool compressed; } cases[] = {
      {"64 equal bytes", std::vector<uint8_t>(64, 'a'), false},
      {"65 equal bytes", std::vector<uint8_t>(65, 'a'), true},
      {"65 random bytes", random65, false},
      {"1,000,000 equal bytes", std::vector<uint8_t>(1000000, 'z'), false},
      {"260,095 equal bytes", std::vector<uint8_t>(260095, 'z'), true},
  };
  for (const auto& c : cases) {
    auto frame = BuildFrame(8 | kReplyBit, 0x28, c.payload.data(), c.payload.size());
    // The code is stored low byte first, so 0x40 in byte 3 is bit 0x4000 of the code.
    bool compressed = (frame[3] & 0x40) != 0;
    EXPECT_EQ(compressed, c.compressed) << c.name;
    // 2 MiB leaves room for the 1,000,000 bytes that travel uncompressed.
    FrameParser parser(2u << 20);
    auto got = ParseAll(parser, {frame});
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].code, 8 | kReplyBit) << c.name;  // the compression bit is gone
    EXPECT_EQ(got[0].sequence, 0x28);
    EXPECT_EQ(got[0].payload, c.payload) << c.name;
  }
}

TEST(HostMsg, ReassemblesSplitAndJoinedFrames) {
  auto a = BuildFrame(6, 0x20, Bytes("first").data(), 5);
  auto b = BuildFrame(9, 0x40, Bytes("second request").data(), 14);
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  FrameParser p;
  // Byte by byte, then both in one read.
  std::vector<std::vector<uint8_t>> reads;
  for (uint8_t byte : a) reads.push_back({byte});
  reads.push_back(both);
  auto got = ParseAll(p, reads);
  // One frame from the single bytes, then two from the joined read, so got[2] is `b`.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::string(got[0].payload.begin(), got[0].payload.end()), "first");
  EXPECT_EQ(std::string(got[2].payload.begin(), got[2].payload.end()), "second request");
  EXPECT_EQ(p.state(), FrameParser::kWaitStart);
}

TEST(HostMsg, DropsBadFramesAndGarbage) {
  auto good = BuildFrame(6, 0x20, Bytes("ok").data(), 2);
  auto bad = good;
  // The checksum ends the frame, so this flip leaves header and length intact.
  bad.back() ^= 1;
  FrameParser p;
  int drops = 0;
  std::vector<uint8_t> garbage_then_frame = Bytes("xx");
  garbage_then_frame.insert(garbage_then_frame.end(), good.begin(), good.end());
  auto got = ParseAll(p, {bad, garbage_then_frame, good}, &drops);
  EXPECT_EQ(drops, 1);        // the checksum
  ASSERT_EQ(got.size(), 1u);  // garbage takes the rest of its read with it
  // A compressed frame whose stream is broken.
  std::vector<uint8_t> payload = {1, 0xFF, 0xFF, 0xFF};
  // Four bytes are too few for BuildFrame to compress, so the bit set next makes a false claim.
  auto broken = BuildFrame(6, 0, payload.data(), payload.size());
  broken[3] |= 0x40;
  // With the checksum renewed over all but its own two bytes, the frame gets past that test and
  // fails in decompression.
  uint16_t crc = Crc16(broken.data(), broken.size() - 2);
  broken[broken.size() - 2] = static_cast<uint8_t>(crc);
  broken[broken.size() - 1] = static_cast<uint8_t>(crc >> 8);
  drops = 0;
  EXPECT_TRUE(ParseAll(p, {broken}, &drops).empty());
  EXPECT_EQ(drops, 1);
}

TEST(HostMsg, RefusesFramesLongerThanTheMaximum) {
  FrameParser p(1000);
  // The length is bytes 4 to 7, low byte first: 0xE9 + 0x03 * 256 = 1,001. The header alone is
  // enough for the refusal.
  std::vector<uint8_t> head = {0x55, 0, 8, 0, 0xE9, 0x03, 0, 0};  // 1,001 bytes announced
  bool kept = p.Feed(head.data(), head.size(), [](HostRequest&&) {});
  EXPECT_FALSE(kept);
  // A payload of exactly the maximum passes, and the parser works again after a refusal.
  auto ok = BuildFrame(6, 0, std::vector<uint8_t>(1000, 'a').data(), 1000);
  EXPECT_EQ(ParseAll(p, {ok}).size(), 1u);
}

}  // namespace
