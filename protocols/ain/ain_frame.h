// The byte level of the AIN meter protocol: the frame check (CRC-16 with polynomial 0x1021,
// initial value 0, most significant bit first, no reflection, no final XOR), packed BCD, the
// checksum byte of class data, and the assembly of received bytes into frames.
//
// Frames from the reading side start with STX (0x02); the command byte that follows fixes the
// length: 0x80..0xFF four bytes, 0x08 five, 0x18 seven plus its data count (byte 4), 0x05 ten.
// The last two bytes are the CRC of the bytes before them, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vain {

// One step of the frame CRC; CRC of n bytes ("123456789" gives 0x31C3).
uint16_t CRC1Byte(uint16_t crc, uint8_t byte);
uint16_t CRC(const uint8_t* bytes, size_t n);

// Packed BCD into n bytes, two digits a byte (tens in the high nibble), most significant byte
// first: the lowest 2n decimal digits of the value's magnitude.
void Int2BCD(int64_t value, uint8_t* out, int n);
// A number computed in floating point as the 64-bit integer the BCD takes: truncated toward
// zero; a value that is not a number gives 0, one beyond 18 digits keeps its lowest digits.
int64_t TruncToInt64(double value);

// The checksum byte of class data: 0xFF minus the 8-bit sum of the bytes.
uint8_t CheckSum(const uint8_t* bytes, size_t n);

// The length of the frame that starts the buffer: > 0 the length, 0 more bytes are needed to
// know it, -1 the bytes cannot start a frame (not STX, or an unknown command).
int FrameLength(const uint8_t* bytes, size_t n);

// The trace of a frame: every byte as "%02X " - except the data bytes of a password frame
// (0x18, sub 1), which show as "** ".
std::string FrameTrace(const uint8_t* frame, size_t n);

// Received bytes and the frames they make. The owner reads into Free() (at most Room() bytes),
// calls Added, then takes frames with Next until it gives 0. Bytes after a frame stay for the
// next one; bytes that cannot start a frame are dropped.
class FrameAssembler {
 public:
  static constexpr size_t kSize = 512;  // more than the longest frame (262 bytes)

  uint8_t* Free() { return buffer_ + count_; }
  size_t Room() const { return kSize - count_; }
  void Added(size_t n) { count_ += n <= Room() ? n : Room(); }
  size_t Count() const { return count_; }
  void Clear() { count_ = 0; }

  // The next complete frame into `frame` (kSize bytes): its length, with *crc_ok telling
  // whether its CRC holds; 0 when no complete frame waits.
  int Next(uint8_t* frame, bool* crc_ok);

 private:
  uint8_t buffer_[kSize] = {};
  size_t count_ = 0;
};

}  // namespace vain
