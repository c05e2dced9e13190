// Information elements that the stations send and read: the standard M_ME_TF_1 and M_IT_TB_1
// elements, and the eight special-use types of this system's own stations (136 day profile, 137
// instantaneous values, 138 logbook, 139 clock difference, 141 five readings, 142 text, 144
// traced as a logbook, 160 request). Each element is written and read byte by byte at its fixed
// offsets from the first element octet (APDU offset 15); each Encode writes exactly kSize bytes
// and each Decode reads exactly kSize bytes.
#pragma once

#include <cstdint>
#include <string>

#include "common/time/cp56.h"

namespace iec104 {

// Type identifications in use.
inline constexpr uint8_t M_SP_NA_1 = 1;
inline constexpr uint8_t M_ME_NA_1 = 9;
inline constexpr uint8_t M_SP_TB_1 = 30;
inline constexpr uint8_t M_ME_TD_1 = 34;
inline constexpr uint8_t M_ME_TF_1 = 36;
inline constexpr uint8_t M_IT_TB_1 = 37;
inline constexpr uint8_t C_IC_NA_1 = 100;
inline constexpr uint8_t C_CI_NA_1 = 101;
inline constexpr uint8_t P_ME_NA_1 = 110;
inline constexpr uint8_t kDayProfile = 136;
inline constexpr uint8_t kInstant = 137;
inline constexpr uint8_t kLogbook = 138;
inline constexpr uint8_t kClockDiff = 139;
inline constexpr uint8_t kReadings = 141;
inline constexpr uint8_t kText = 142;
inline constexpr uint8_t kLogbook2 = 144;
inline constexpr uint8_t kRequest = 160;

// Slot status of a day profile.
inline constexpr uint8_t kSlotPresent = 100;
inline constexpr uint8_t kSlotAbsent = 0xC9;

void PutCP(uint8_t* p, const vcommon::CP56Time2a& cp);
vcommon::CP56Time2a GetCP(const uint8_t* p);

// M_ME_TF_1: short float, quality descriptor, time tag.
struct FloatTimed {
  static constexpr int kSize = 12;
  float value = 0;
  uint8_t qds = 0;
  vcommon::CP56Time2a time{};
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

// M_IT_TB_1: signed 32-bit counter, sequence octet, time tag.
struct CounterTimed {
  static constexpr int kSize = 12;
  int32_t counter = 0;
  uint8_t sequence = 0;
  vcommon::CP56Time2a time{};
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

// 136: half-hour slots of one day, scaled between base and top.
struct DayProfile {
  static constexpr int kSize = 166;
  static constexpr int kSlots = 50;
  uint8_t count = 0;  // half-hour slots in the day: 48, or 46 / 50 on a clock change
  float top = 0;
  float base = 0;
  struct Slot {
    uint16_t value = 0;
    uint8_t status = kSlotAbsent;
  } slot[kSlots];
  vcommon::CP56Time2a day{};  // start of the day
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
  // The value a slot stands for: base + (top - base) * scaled / 65536.
  double Value(int i) const;
};

// 137: Ua, Ub, Uc, Ia, Ib, Ic, IaUa, IbUb, IcUc, UaUb, UaUc, Fx and the time tag.
struct Instant {
  static constexpr int kSize = 55;
  static constexpr int kValues = 12;
  float value[kValues] = {};
  vcommon::CP56Time2a time{};
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

// 138 (and 144): thirty entries of an event code and its time tag; the VSQ count carries the
// number of entries filled. An unfilled entry is code 0 at 2000-01-01 00:00.
struct Logbook {
  static constexpr int kSize = 240;
  static constexpr int kEntries = 30;
  struct Entry {
    uint8_t code = 0;
    vcommon::CP56Time2a time{{0, 0, 0, 0, 1, 1, 0}};
  } entry[kEntries];
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

// 139: T1 and T2; T1 - T2 in seconds is the clock difference.
struct ClockDiff {
  static constexpr int kSize = 14;
  vcommon::CP56Time2a t1{};
  vcommon::CP56Time2a t2{};
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

// 141: the total and tariff zones 1-4 of one energy channel, and the time tag.
struct Readings {
  static constexpr int kSize = 27;
  int32_t value[5] = {};
  vcommon::CP56Time2a time{};
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

// 142: a CP1251 text of at most 31 characters, NUL-padded to 32 bytes.
struct Text {
  static constexpr int kSize = 32;
  char text[kSize] = {};
  void Set(const std::string& value);  // cut to 31 bytes
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);  // the last byte is always NUL after it
};

// 160: the request code, flags, status, live octet and the requested day.
struct Request {
  static constexpr int kSize = 11;
  uint8_t code = 0;
  uint8_t flags = 0;
  uint8_t status = 0;
  uint8_t live = 0;
  vcommon::CP56Time2a time{};
  void Encode(uint8_t* p) const;
  void Decode(const uint8_t* p);
};

}  // namespace iec104
