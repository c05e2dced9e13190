// The byte level of the EPQS meter protocol: the frame check CRC_A001 (CRC-16 with the reflected
// polynomial 0xA001, initial value 0, no final XOR; "123456789" gives 0xBB3D), the assembly of
// received bytes into request frames, packed BCD, and the two records that travel inside the
// answers: the coefficient `mltplf` and the packed local time `empdtime`.
//
// A frame (request or answer) starts with its length byte L, which counts the whole frame with
// its CRC; the CRC of bytes 0..L-3 follows, low byte first. Numbers inside frames are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/byte_order.h"

namespace vepqs {

// Requests carry the fields up to byte 11 (serial, command, table, index word) and the CRC.
inline constexpr int kMinFrame = 14;
inline constexpr int kMaxFrame = 255;
// The longest silence between two bytes of one frame, in milliseconds.
inline constexpr uint32_t kByteGapMs = 1500;

uint16_t CRC_A001(const uint8_t* bytes, size_t n);

// The value of n packed-BCD bytes, the last byte most significant, the high nibble of a byte the
// higher digit. A nibble above 9 counts with its value.
uint64_t BCD2Int(const uint8_t* bytes, int n);

// Request frames out of received bytes, read the way the link delivers them: the owner reads at
// most Want() bytes into Tail() and reports them with Added, which tells whether a frame ended.
// Every frame is taken whole, as its length byte says: one too short for a request (below
// kMinFrame; 0 and 1 stand for the length byte alone) is read to its end and dropped, so that the
// next frame starts where the reader put it. A frame whose bytes stop coming for more than
// kByteGapMs is dropped when the next byte comes: that byte starts a new frame.
class FrameAssembler {
 public:
  enum Result { kMore = 0, kFrame = 1, kDropped = -1 };

  // Bytes the current frame still lacks (1 while its length byte is awaited).
  size_t Want() const { return count_ == 0 ? 1 : Length() - count_; }
  uint8_t* Tail() { return buffer_ + count_; }
  // Before reading at `tick` (milliseconds): drops a begun frame whose last byte came more than
  // kByteGapMs before; true when one was dropped.
  bool Expire(uint32_t tick);
  // n (at most Want()) bytes were read into Tail() at `tick`. kFrame: a frame with a good CRC is
  // in Frame() until the next call; kDropped: a short frame or a bad CRC; either way a new frame
  // begins.
  Result Added(size_t n, uint32_t tick);
  const uint8_t* Frame() const { return frame_; }
  int FrameLength() const { return frame_length_; }
  size_t Count() const { return count_; }
  void Clear() { count_ = 0; }

 private:
  size_t Length() const { return buffer_[0] > 1 ? buffer_[0] : 1; }

  uint8_t buffer_[kMaxFrame] = {};
  size_t count_ = 0;
  uint32_t last_tick_ = 0;
  uint8_t frame_[kMaxFrame] = {};
  int frame_length_ = 0;
};

// Coefficient record (8 bytes in answers): u32 fraction, u16 integer part, u8 decimal exponent
// e, u8 type 0x6B. Its factor K = integer part + fraction / 2^32; a raw value r stands for
// r x K / 10^e.
struct mltplf {
  uint32_t fraction = 0;
  uint16_t integer = 0;
  uint8_t exponent = 0;
  uint8_t type = 0x6B;

  double K() const { return integer + fraction / 4294967296.0; }
  // The 8 bytes as they travel.
  void Put(uint8_t* out) const;
};

// Sets the record so that x maps to about 32767 (n <= 2: two-byte values) or 2147483647
// (four-byte values): y = |x x 10^e| / that maximum; integer part floor(y) (its low 16 bits),
// fraction the rest x 2^32, rounded.
void SetKoef(mltplf* m, int e, double x, int n);
// The raw value of v: floor(10^e x v / K + 0.5) as a 32-bit integer (a value that does not fit,
// and a record with K 0, give the integer's nearest bound or 0; never undefined).
int32_t CalcVal(const mltplf& m, double v);
// What the reading side makes of a raw value: raw x K / 10^e.
double ValEPQS(int32_t raw, const mltplf& m);

// The packed local time of a mark (little-endian 32 bits when sent): bits 0-4 second / 2,
// 5-10 minute, 11-15 hour, 16-20 day, 21-24 month, 25-31 year modulo 100.
uint32_t SetEmpDTime(uint8_t* out, uint32_t mark);

using vos::Put16;
using vos::Put32;

}  // namespace vepqs
