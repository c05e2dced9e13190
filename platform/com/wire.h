// Inside the layer: the bytes of the local servers' messages, written and read little-endian one
// field at a time. A reader never reads past its data: a field that does not fit sets its
// failure, and every later read gives zeros.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"

namespace vauto::wire {

// Writer appends fields to a byte vector it owns, and Reader walks a borrowed range in the same
// layout. No tags or types are stored, so both sides must name the fields in the same order.
// Multi-byte integers go through the two Little functions, floats travel as their bit patterns,
// and text is a 32-bit length followed by its bytes. Reader checks sizes through Has, so a caller
// can read a whole message and ask Ok or AtEnd once afterwards.
class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) { Little(v, 2); }
  void U32(uint32_t v) { Little(v, 4); }
  void U64(uint64_t v) { Little(v, 8); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(bits);
  }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void Text(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void Id(const Guid& g) {
    U32(g.data1);
    U16(g.data2);
    U16(g.data3);
    bytes_.insert(bytes_.end(), g.data4, g.data4 + 8);
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  // Shifting makes the result independent of the machine's byte order: U16(0x1234) pushes 0x34,
  // then 0x12.
  void Little(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  // Only pointers are kept, so the data must outlive the reader.
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
  uint64_t U64() { return Little(8); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64() {
    uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  float F32() {
    uint32_t bits = U32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  std::string Text() {
    uint32_t n = U32();
    // The length comes from the data itself, so it is checked before a string of that size is
    // allocated.
    if (!Has(n)) return std::string();
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  Guid Id() {
    Guid g;
    g.data1 = U32();
    g.data2 = U16();
    g.data3 = U16();
    if (Has(8)) {
      std::memcpy(g.data4, p_, 8);
      p_ += 8;
    }
    return g;
  }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  // A failed read also moves p_ to the end, hence the test of ok_.
  bool AtEnd() const { return ok_ && p_ == end_; }

 private:
  bool Has(size_t n) {
    if (ok_ && Left() >= n) return true;
    ok_ = false;
    p_ = end_;
    return false;
  }
  uint64_t Little(int n) {
    if (!Has(static_cast<size_t>(n))) return 0;
    uint64_t v = 0;
    // Widened before the shift, because shifting a promoted int by 32 or more is undefined.
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += n;
    return v;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

}  // namespace vauto::wire
