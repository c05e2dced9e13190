// Frame CRC, BCD, checksums and frame assembly of the AIN meter protocol.
#include "protocols/ain/ain_frame.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vain {

// Turns received bytes into checked frames and numbers into class data. FrameAssembler::Next asks
// FrameLength how long the frame at the start of its buffer is, moves a complete one out and
// compares its CRC, which CRC builds byte by byte with CRC1Byte. TruncToInt64 prepares computed
// values for Int2BCD, and CheckSum closes data blocks.
uint16_t CRC1Byte(uint16_t crc, uint8_t byte) {
  crc = static_cast<uint16_t>(crc ^ (byte << 8));
  for (int i = 0; i < 8; ++i) {
    crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

uint16_t CRC(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = CRC1Byte(crc, bytes[i]);
  return crc;
}

void Int2BCD(int64_t value, uint8_t* out, int n) {
  // The magnitude, without overflow for the smallest value.
  uint64_t v = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Filled from the last byte backwards, so higher digits that find no room drop out: in 3 bytes
  // 1234567 gives 23 45 67, and 1234 gives 00 12 34.
  for (int i = n - 1; i >= 0; --i) {
    uint8_t low = static_cast<uint8_t>(v % 10);
    v /= 10;
    uint8_t high = static_cast<uint8_t>(v % 10);
    v /= 10;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
}

int64_t TruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  constexpr double kLimit = 1e18;
  // Casting a double beyond the int64_t range is undefined, so large values are cut first: 1.5e18
  // becomes 5e17.
  if (t >= kLimit || t <= -kLimit) t = std::fmod(t, kLimit);  // the lowest digits stay
  if (std::isnan(t)) return 0;                                // an infinite value
  return static_cast<int64_t>(t);
}

uint8_t CheckSum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0xFF - sum);
}

int FrameLength(const uint8_t* bytes, size_t n) {
  if (n < 1) return 0;
  if (bytes[0] != 0x02) return -1;
  if (n < 2) return 0;
  uint8_t command = bytes[1];
  if (command & 0x80) return 4;
  switch (command) {
    case 0x08: return 5;
    case 0x05: return 10;
    // The data count is byte 4, so the length stays unknown until five bytes are in.
    case 0x18: return n < 5 ? 0 : bytes[4] + 7;
    default: return -1;
  }
}

std::string FrameTrace(const uint8_t* frame, size_t n) {
  bool password = n >= 5 && frame[1] == 0x18 && frame[2] == 0x01;
  size_t data_end = password ? 5 + static_cast<size_t>(frame[4]) : 0;
  std::string text;
  text.reserve(n * 3);
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    // The last two bytes show in hex whatever the count says, as they are the CRC.
    if (password && i >= 5 && i < data_end && i + 2 < n) {
      text += "** ";
    } else {
      std::snprintf(hex, sizeof hex, "%02X ", frame[i]);
      text += hex;
    }
  }
  return text;
}

int FrameAssembler::Next(uint8_t* frame, bool* crc_ok) {
  int length = FrameLength(buffer_, count_);
  if (length < 0) {
    count_ = 0;  // cannot start a frame: dropped
    return 0;
  }
  if (length == 0 || count_ < static_cast<size_t>(length)) return 0;
  std::memcpy(frame, buffer_, static_cast<size_t>(length));
  // Bytes that followed the frame in the same read start the next one.
  count_ -= static_cast<size_t>(length);
  std::memmove(buffer_, buffer_ + length, count_);
  // A frame with a wrong CRC has already left the buffer, so the caller can go on with the next
  // one.
  uint16_t crc = CRC(frame, static_cast<size_t>(length) - 2);
  *crc_ok = frame[length - 2] == (crc >> 8) && frame[length - 1] == (crc & 0xFF);
  return length;
}

}  // namespace vain
