// CRC_A001, frame assembly, packed BCD, the coefficient record and the packed time.
#include "protocols/epqs/epqs_frame.h"

#include <cmath>
#include <cstring>

#include "common/time/cp56.h"

namespace vepqs {

// The register starts at 0 and shifts right, low bit first. The result travels low byte first:
// Say() appends it that way and FrameAssembler::Added() compares it that way.
uint16_t CRC_A001(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// The least significant pair of digits comes first, so the loop runs from the last byte: 0x34 0x12
// gives 1234.
uint64_t BCD2Int(const uint8_t* bytes, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 0x0F);
  return v;
}

bool FrameAssembler::Expire(uint32_t tick) {
  // The unsigned difference stays right when the tick counter wraps; a gap of exactly kByteGapMs
  // still keeps the partial frame.
  if (count_ == 0 || tick - last_tick_ <= kByteGapMs) return false;
  count_ = 0;
  return true;
}

FrameAssembler::Result FrameAssembler::Added(size_t n, uint32_t tick) {
  if (n == 0) return kMore;
  last_tick_ = tick;
  size_t want = Want();
  count_ += n < want ? n : want;
  size_t length = Length();
  if (count_ < length) return kMore;
  // Cleared before the checks, so a dropped frame also leaves the buffer ready for the next one.
  count_ = 0;
  // Must precede the CRC, because length - 2 is unsigned and would wrap for a tiny length.
  if (length < static_cast<size_t>(kMinFrame)) return kDropped;
  uint16_t crc = CRC_A001(buffer_, length - 2);
  if ((crc & 0xFF) != buffer_[length - 2] || (crc >> 8) != buffer_[length - 1]) return kDropped;
  std::memcpy(frame_, buffer_, length);
  frame_length_ = static_cast<int>(length);
  return kFrame;
}

void mltplf::Put(uint8_t* out) const {
  Put32(out, fraction);
  Put16(out + 4, integer);
  out[6] = exponent;
  out[7] = type;
}

namespace {

// A double as an integer of the range, truncated toward zero: NaN gives 0, values beyond the
// range its nearest bound.
int64_t Clamp(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  if (v <= lo) return static_cast<int64_t>(lo);
  if (v >= hi) return static_cast<int64_t>(hi);
  return static_cast<int64_t>(v);
}

}  // namespace

// Stores the scaled magnitude as a 32-bit binary fraction and a whole part: x = 49150.5, e = 0, n
// = 2 gives 1.5, so integer 1 and fraction 2147483648.
void SetKoef(mltplf* m, int e, double x, int n) {
  m->exponent = static_cast<uint8_t>(e);
  m->type = 0x6B;
  double y = std::fabs(x * std::pow(10.0, e)) / (n <= 2 ? 32767.0 : 2147483647.0);
  double whole = std::floor(y);
  m->integer = static_cast<uint16_t>(Clamp(whole, 0, 4294967295.0));
  // Rounding can reach 2^32, which the clamp holds at the largest fraction.
  m->fraction = static_cast<uint32_t>(Clamp(std::floor((y - whole) * 4294967296.0 + 0.5), 0, 4294967295.0));
}

// Inverse of ValEPQS, rounded to the nearest integer: with K() 1.5 and exponent 0, 3.0 becomes 2.
int32_t CalcVal(const mltplf& m, double v) {
  double k = m.K();
  if (k == 0) return 0;
  return static_cast<int32_t>(Clamp(std::floor(std::pow(10.0, m.exponent) * v / k + 0.5), -2147483648.0, 2147483647.0));
}

double ValEPQS(int32_t raw, const mltplf& m) { return raw * m.K() / std::pow(10.0, m.exponent); }

uint32_t SetEmpDTime(uint8_t* out, uint32_t mark) {
  vcommon::DtTm t{};
  vcommon::Mrk2DtTm(static_cast<time_t>(mark), &t);
  // Seconds are kept in steps of two: 12:30:10 fills the low 16 bits with 5 + 960 + 24576 = 25541.
  uint32_t v = (t.second / 2u) | (t.minute & 0x3Fu) << 5 | (t.hour & 0x1Fu) << 11 | (t.day & 0x1Fu) << 16 |
               (t.month & 0x0Fu) << 21 | (t.year % 100u) << 25;
  if (out != nullptr) Put32(out, v);
  return v;
}

}  // namespace vepqs
