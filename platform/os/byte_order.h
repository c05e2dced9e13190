// Little-endian integers in byte buffers. Every wire and file format of the system is read and
// written byte by byte through these, never by copying a struct, so a layout does not depend on
// the machine. Buffers are bytes as `unsigned char` (uint8_t) or `char`.
#pragma once

#include <cstdint>

namespace vos {

// The value at p[0..1], p[0..2], p[0..3] or p[0..7], lowest byte first. `p` must hold that
// many bytes.
inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get24(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
inline uint32_t Get32(const unsigned char* p) { return Get24(p) | uint32_t{p[3]} << 24; }
inline uint64_t Get64(const unsigned char* p) { return Get32(p) | uint64_t{Get32(p + 4)} << 32; }

inline uint16_t Get16(const char* p) { return Get16(reinterpret_cast<const unsigned char*>(p)); }
inline uint32_t Get24(const char* p) { return Get24(reinterpret_cast<const unsigned char*>(p)); }
inline uint32_t Get32(const char* p) { return Get32(reinterpret_cast<const unsigned char*>(p)); }
inline uint64_t Get64(const char* p) { return Get64(reinterpret_cast<const unsigned char*>(p)); }

// Writes the low 16 or 24 bits, or all of `v`, to p[0..], lowest byte first. `p` must have room.
inline void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put24(unsigned char* p, uint32_t v) {
  Put16(p, v);
  p[2] = static_cast<unsigned char>(v >> 16);
}
inline void Put32(unsigned char* p, uint32_t v) {
  Put24(p, v);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void Put64(unsigned char* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void Put16(char* p, uint32_t v) { Put16(reinterpret_cast<unsigned char*>(p), v); }
inline void Put24(char* p, uint32_t v) { Put24(reinterpret_cast<unsigned char*>(p), v); }
inline void Put32(char* p, uint32_t v) { Put32(reinterpret_cast<unsigned char*>(p), v); }
inline void Put64(char* p, uint64_t v) { Put64(reinterpret_cast<unsigned char*>(p), v); }

// Appends the same bytes to the end of a byte container (std::string, std::vector<uint8_t>).
template <class Bytes>
void Append16(Bytes* out, uint32_t v) {
  unsigned char b[2];
  Put16(b, v);
  out->insert(out->end(), b, b + sizeof b);
}
template <class Bytes>
void Append32(Bytes* out, uint32_t v) {
  unsigned char b[4];
  Put32(b, v);
  out->insert(out->end(), b, b + sizeof b);
}
template <class Bytes>
void Append64(Bytes* out, uint64_t v) {
  unsigned char b[8];
  Put64(b, v);
  out->insert(out->end(), b, b + sizeof b);
}

}  // namespace vos
