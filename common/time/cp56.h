// Binary time records of the protocols: the IEC 60870-5-4 time tag CP56Time2a that the IEC 104
// stations send and receive, and the meter emulators' 6-byte date record DtTm. Both hold a local
// wall-clock reading.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/time/timemod.h"

namespace vcommon {

// CP56Time2a as it travels, 7 bytes:
//   0-1 milliseconds within the minute, little-endian   2 minute (bits 0-5), bit 7 invalid
//   3   hour (bits 0-4), bit 7 summer time              4 day of month (bits 0-4; weekday 0)
//   5   month (bits 0-3)                                6 year of the century (bits 0-6)
struct CP56Time2a {
  uint8_t b[7];
};
static_assert(sizeof(CP56Time2a) == 7);

inline constexpr uint8_t kCp56Invalid = 0x80;  // in byte 2
inline constexpr uint8_t kCp56Summer = 0x80;   // in byte 3

// {day 1..31, month 1..12, year - 1900, hour, minute, second}; {1, 1, 70, 0, 0, 0} is no time.
struct DtTm {
  uint8_t day, month, year, hour, minute, second;
};
static_assert(sizeof(DtTm) == 6);

// The CP56Time2a of the local time of t, with the summer-time bit when the runtime reports
// summer time. When t cannot be converted: 1970-01-01 00:00 with the invalid bit set.
void Mrk2CP(CP56Time2a* cp, time_t t);

// The mark of a CP56Time2a (MakeSec of its fields; milliseconds below the second are dropped).
// In the hour that the clock repeats in autumn the summer-time bit picks the instant (set: the
// summer one, clear: the winter one); at other times the date decides, as for MakeSec. The
// invalid bit goes to *invalid (1 or 0) when it is given; the mark is computed either way.
mrk CP2Mrk(const CP56Time2a* cp, int* invalid = nullptr);

// Fills a CP56Time2a from a reading: a year above 255 is stored as year - 1900, a smaller one
// unchanged; milliseconds = second * 1000; flag bits 0.
void MakeCP56(CP56Time2a* cp, int year, int month, int day, int hour, int minute, int second);

// The local time of t as DtTm (no time when t cannot be converted).
void Mrk2DtTm(time_t t, DtTm* out);
// The same in UTC.
void _Mrk2DtTmGMT(time_t t, DtTm* out);
// The DtTm of a broken-down time; NULL gives the record for no time.
void tm2DtTm(DtTm* out, const struct tm* tm);

}  // namespace vcommon
