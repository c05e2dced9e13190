// The element layouts, byte by byte.
#include "protocols/iec104/elements.h"

#include <cstring>

#include "protocols/iec104/frame.h"

using namespace vcommon;

namespace iec104 {

// Translates the element structs to and from their wire octets. Each Encode and its Decode mirror
// each other at the same fixed offsets, so a layout change has to be made in both and in kSize.
// Numbers of several octets go through the little-endian helpers of frame.h; time tags pass as
// seven raw octets through PutCP and GetCP, neither checked nor converted. No method is told the
// buffer's length, so the caller must provide kSize bytes at p.
void PutCP(uint8_t* p, const CP56Time2a& cp) { std::memcpy(p, cp.b, 7); }

CP56Time2a GetCP(const uint8_t* p) {
  CP56Time2a cp;
  std::memcpy(cp.b, p, 7);
  return cp;
}

void FloatTimed::Encode(uint8_t* p) const {
  PutF32(p, value);
  p[4] = qds;
  PutCP(p + 5, time);
}
void FloatTimed::Decode(const uint8_t* p) {
  value = GetF32(p);
  qds = p[4];
  time = GetCP(p + 5);
}

void CounterTimed::Encode(uint8_t* p) const {
  // The cast keeps the two's complement bits: -1 travels as four FF octets and Decode turns them
  // back into -1.
  Put32(p, static_cast<uint32_t>(counter));
  p[4] = sequence;
  PutCP(p + 5, time);
}
void CounterTimed::Decode(const uint8_t* p) {
  counter = static_cast<int32_t>(Get32(p));
  sequence = p[4];
  time = GetCP(p + 5);
}

void DayProfile::Encode(uint8_t* p) const {
  p[0] = count;
  PutF32(p + 1, top);
  PutF32(p + 5, base);
  // All 50 slots travel whatever count says, which keeps the day at a fixed place: slot 49 takes
  // octets 156 to 158, so the day starts at 159.
  for (int i = 0; i < kSlots; ++i) {
    Put16(p + 9 + 3 * i, slot[i].value);
    p[11 + 3 * i] = slot[i].status;
  }
  PutCP(p + 159, day);
}
void DayProfile::Decode(const uint8_t* p) {
  count = p[0];
  top = GetF32(p + 1);
  base = GetF32(p + 5);
  for (int i = 0; i < kSlots; ++i) {
    slot[i].value = Get16(p + 9 + 3 * i);
    slot[i].status = p[11 + 3 * i];
  }
  day = GetCP(p + 159);
}
double DayProfile::Value(int i) const {
  // With base 10 and top 20, a slot value of 32768 gives 15, and 65535 stays just below top. The
  // slot's status is not looked at, and i must be 0 to 49.
  return static_cast<double>(base) +
         (static_cast<double>(top) - static_cast<double>(base)) * slot[i].value / 65536.0;
}

void Instant::Encode(uint8_t* p) const {
  for (int i = 0; i < kValues; ++i) PutF32(p + 4 * i, value[i]);
  PutCP(p + 48, time);
}
void Instant::Decode(const uint8_t* p) {
  for (int i = 0; i < kValues; ++i) value[i] = GetF32(p + 4 * i);
  time = GetCP(p + 48);
}

void Logbook::Encode(uint8_t* p) const {
  for (int i = 0; i < kEntries; ++i) {
    p[8 * i] = entry[i].code;
    PutCP(p + 8 * i + 1, entry[i].time);
  }
}
void Logbook::Decode(const uint8_t* p) {
  for (int i = 0; i < kEntries; ++i) {
    entry[i].code = p[8 * i];
    entry[i].time = GetCP(p + 8 * i + 1);
  }
}

void ClockDiff::Encode(uint8_t* p) const {
  PutCP(p, t1);
  PutCP(p + 7, t2);
}
void ClockDiff::Decode(const uint8_t* p) {
  t1 = GetCP(p);
  t2 = GetCP(p + 7);
}

void Readings::Encode(uint8_t* p) const {
  for (int i = 0; i < 5; ++i) Put32(p + 4 * i, static_cast<uint32_t>(value[i]));
  PutCP(p + 20, time);
}
void Readings::Decode(const uint8_t* p) {
  for (int i = 0; i < 5; ++i) value[i] = static_cast<int32_t>(Get32(p + 4 * i));
  time = GetCP(p + 20);
}

void Text::Set(const std::string& value) {
  // Clearing first supplies both padding and terminator: of a 40-byte value 31 bytes are copied
  // and text[31] stays NUL.
  std::memset(text, 0, sizeof text);
  std::memcpy(text, value.data(), value.size() < kSize - 1 ? value.size() : kSize - 1);
}
void Text::Encode(uint8_t* p) const { std::memcpy(p, text, kSize); }
void Text::Decode(const uint8_t* p) {
  std::memcpy(text, p, kSize);
  // A peer may fill all 32 bytes, so the end of the string is forced here.
  text[kSize - 1] = '\0';
}

void Request::Encode(uint8_t* p) const {
  p[0] = code;
  p[1] = flags;
  p[2] = status;
  p[3] = live;
  PutCP(p + 4, time);
}
void Request::Decode(const uint8_t* p) {
  code = p[0];
  flags = p[1];
  status = p[2];
  live = p[3];
  time = GetCP(p + 4);
}

}  // namespace iec104
