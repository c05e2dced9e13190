// One IEC 60870-5-104 APDU as both stations build, queue, send and receive it (`frm`): the
// start byte, the length, the four control octets, the data unit identifier (type, variable
// structure qualifier, cause, originator, two-octet common address), the three-octet object
// address and the information elements. Every multi-byte field is little-endian and is read and
// written byte by byte.
//
// Sequence numbers stay in control-field form: the 16-bit field value is twice the number, grows
// by 2 per I-frame and wraps at 65536.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/os/byte_order.h"

namespace iec104 {

inline constexpr uint8_t kStartByte = 0x68;
inline constexpr int kFrameBuffer = 262;  // bytes of a frame buffer
inline constexpr int kHeader = 6;         // start, length, four control octets
inline constexpr int kAsduHeader = 6;     // type, VSQ, cause, originator, common address
inline constexpr int kElements = 15;      // offset of the first information element
inline constexpr int kMaxLength = 253;    // the largest length octet of an APDU

// U-frame function codes (control octets 1-2).
inline constexpr uint16_t kStartDtAct = 0x0007;
inline constexpr uint16_t kStartDtCon = 0x000B;
inline constexpr uint16_t kStopDtAct = 0x0013;
inline constexpr uint16_t kStopDtCon = 0x0023;
inline constexpr uint16_t kTestFrAct = 0x0043;
inline constexpr uint16_t kTestFrCon = 0x0083;
inline constexpr uint16_t kSFrame = 0x0001;

// Causes of transmission that the stations write and read (the cause octet's bits 0-5).
inline constexpr uint8_t kCausePeriodic = 1;
inline constexpr uint8_t kCauseSpontaneous = 3;
inline constexpr uint8_t kCauseRequested = 5;
inline constexpr uint8_t kCauseActivation = 6;
inline constexpr uint8_t kCauseActCon = 7;
inline constexpr uint8_t kCauseDeactivation = 8;
inline constexpr uint8_t kCauseDeactCon = 9;
inline constexpr uint8_t kCauseActTerm = 10;
inline constexpr uint8_t kCauseInterrogated = 20;      // 21-36: by group 1-16
inline constexpr uint8_t kCauseLastInterrogated = 36;
inline constexpr uint8_t kCauseUnknownType = 44;
inline constexpr uint8_t kCauseUnknownCause = 45;
inline constexpr uint8_t kCauseUnknownAsdu = 46;
inline constexpr uint8_t kCauseUnknownObject = 47;
inline constexpr uint8_t kCauseMask = 0x3F;
inline constexpr uint8_t kNegative = 0x40;  // P/N bit: the confirmation refuses
inline constexpr uint16_t kGlobalAsdu = 0xFFFF;  // the common address that every station takes

enum class Kind { kI, kS, kU };

// The kind that the first control octet gives.
inline Kind KindOf(uint8_t control1) {
  if ((control1 & 1) == 0) return Kind::kI;
  return (control1 & 3) == 1 ? Kind::kS : Kind::kU;
}

using vos::Get16;
using vos::Get24;
using vos::Get32;
using vos::Put16;
using vos::Put24;
using vos::Put32;
inline float GetF32(const uint8_t* p) {
  uint32_t bits = Get32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline void PutF32(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  Put32(p, bits);
}

// One APDU in its buffer. The accessors read the fields at their fixed offsets; the caller makes
// sure the frame is long enough for the fields it reads (Size() tells how many bytes it holds).
struct frm {
  uint8_t b[kFrameBuffer] = {};

  int Size() const { return b[1] + 2; }
  uint8_t Length() const { return b[1]; }
  uint16_t Control1() const { return Get16(b + 2); }
  uint16_t Control2() const { return Get16(b + 4); }
  Kind FrameKind() const { return KindOf(b[2]); }
  uint8_t Type() const { return b[6]; }
  uint8_t Vsq() const { return b[7]; }
  int Count() const { return b[7] & 0x7F; }
  bool Sq() const { return (b[7] & 0x80) != 0; }
  uint8_t Cause() const { return b[8]; }
  uint8_t Originator() const { return b[9]; }
  uint16_t Asdu() const { return Get16(b + 10); }
  uint32_t Ioa() const { return Get24(b + 12); }
  uint8_t* Elements() { return b + kElements; }
  const uint8_t* Elements() const { return b + kElements; }

  // Fills the data unit identifier and the first object address; the rest stays as it is.
  void SetAsdu(uint8_t type, uint8_t vsq, uint8_t cause, uint8_t originator, uint16_t asdu,
               uint32_t ioa) {
    b[6] = type;
    b[7] = vsq;
    b[8] = cause;
    b[9] = originator;
    Put16(b + 10, asdu);
    Put24(b + 12, ioa);
  }
  // Copies a received APDU of `size` bytes (at most the buffer) into the frame.
  void Assign(const uint8_t* apdu, int size) {
    std::memset(b, 0, sizeof b);
    std::memcpy(b, apdu, static_cast<size_t>(size < kFrameBuffer ? size : kFrameBuffer));
  }
};

// The control octets of an S- or U-frame as six bytes: U-frames carry 0 in octets 3-4, an
// S-frame the receive field `nr`.
void BuildControlFrame(uint8_t out[6], uint16_t control, uint16_t nr);

// Completes an I-frame whose ASDU is 6 + n bytes long (n: object address and elements): the start
// byte, L = n + 10 and zero control octets. Returns the APDU's size, n + 12. n is at most 243.
int CompleteIFrame(frm* f, int n);

}  // namespace iec104
