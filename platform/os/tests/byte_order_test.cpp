// Little-endian reads and writes: lowest byte first, high bytes without sign extension through
// `char` buffers, writes that touch only their own bytes, appends to strings and vectors.
#include "platform/os/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(ByteOrder, ReadsLowestByteFirst) {
  struct Case {
    Bytes bytes;  // eight bytes; the narrower reads take the first ones
    uint16_t v16;
    uint32_t v24, v32;
    uint64_t v64;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0x0201, 0x030201, 0x04030201, 0x0807060504030201},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, ~uint64_t{0}},
      {{0, 0x80, 0, 0x80, 0, 0, 0, 0x80}, 0x8000, 0x008000, 0x80008000, 0x8000000080008000},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, 0x0080, 0x000080, 0x00000080, 0x80},
  };
  for (const auto& c : cases) {
    const unsigned char* u = c.bytes.data();
    const auto* s = reinterpret_cast<const char*>(u);  // signed on this machine: no sign may spread
    EXPECT_EQ(vos::Get16(u), c.v16);
    EXPECT_EQ(vos::Get16(s), c.v16);
    EXPECT_EQ(vos::Get24(u), c.v24);
    EXPECT_EQ(vos::Get24(s), c.v24);
    EXPECT_EQ(vos::Get32(u), c.v32);
    EXPECT_EQ(vos::Get32(s), c.v32);
    EXPECT_EQ(vos::Get64(u), c.v64);
    EXPECT_EQ(vos::Get64(s), c.v64);
  }
}

TEST(ByteOrder, WritesOnlyItsOwnBytes) {
  // Each write goes to bytes 1.. of a buffer filled with 0xEE; what lies around stays.
  constexpr unsigned char kFill = 0xEE;
  struct Case {
    int width;
    uint64_t value;
    Bytes expected;  // the whole buffer of ten bytes after the write
  } cases[] = {
      {16, 0x12345678, {kFill, 0x78, 0x56, kFill, kFill, kFill, kFill, kFill, kFill, kFill}},
      {24, 0x12345678, {kFill, 0x78, 0x56, 0x34, kFill, kFill, kFill, kFill, kFill, kFill}},
      {32, 0x12345678, {kFill, 0x78, 0x56, 0x34, 0x12, kFill, kFill, kFill, kFill, kFill}},
      {32, 0xFFFFFFFF, {kFill, 0xFF, 0xFF, 0xFF, 0xFF, kFill, kFill, kFill, kFill, kFill}},
      {32, 0, {kFill, 0, 0, 0, 0, kFill, kFill, kFill, kFill, kFill}},
      {64, 0x8877665544332211, {kFill, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, kFill}},
  };
  for (const auto& c : cases) {
    Bytes u(10, kFill);
    std::string s(10, static_cast<char>(kFill));
    auto v32 = static_cast<uint32_t>(c.value);
    switch (c.width) {
      case 16: vos::Put16(u.data() + 1, v32); vos::Put16(s.data() + 1, v32); break;
      case 24: vos::Put24(u.data() + 1, v32); vos::Put24(s.data() + 1, v32); break;
      case 32: vos::Put32(u.data() + 1, v32); vos::Put32(s.data() + 1, v32); break;
      default: vos::Put64(u.data() + 1, c.value); vos::Put64(s.data() + 1, c.value); break;
    }
    EXPECT_EQ(u, c.expected) << c.width << " " << c.value;
    EXPECT_EQ(Bytes(s.begin(), s.end()), c.expected) << c.width << " " << c.value;
  }
}

TEST(ByteOrder, AppendsToStringsAndVectors) {
  std::string text = "x";
  vos::Append16(&text, 0xABCD1234);  // only the low 16 bits
  vos::Append32(&text, 0x80000001);
  vos::Append64(&text, 0x0102030405060708);
  EXPECT_EQ(text, std::string("x\x34\x12\x01\x00\x00\x80\x08\x07\x06\x05\x04\x03\x02\x01", 15));

  std::vector<uint8_t> bytes;
  vos::Append32(&bytes, 0xFFFFFFFF);
  vos::Append16(&bytes, 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  // What was appended reads back as written.
  EXPECT_EQ(vos::Get32(text.data() + 3), 0x80000001u);
  EXPECT_EQ(vos::Get64(text.data() + 7), 0x0102030405060708u);
}

}  // namespace
