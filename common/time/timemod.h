// The time module: the system's time mark `mrk` (seconds since 1970-01-01 00:00 UTC) and the
// machine's local wall clock, tick counts, and time marks formatted as text.
//
// Local time is always the runtime's idea of the machine's zone and summer time (localtime_r and
// mktime under TZ). Marks are 32-bit at every interface; the functions take the runtime's 64-bit
// time_t, so a mark beyond 2038 (up to 2106) converts like any other.
//
// The calendar value DTValue lives in common/dtvalue.h, the IEC time tag CP56Time2a and the
// meters' DtTm in common/cp56.h, the OLE automation date in common/oledate.h and the conversions
// by a zone's transition rules in common/tzrules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace vcommon {

typedef uint32_t mrk;

// A calendar reading split into fields, as the operator programs and the core library exchange
// it (day of week 0 = Sunday).
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// ---- Tick counts ---------------------------------------------------------------------------

// Milliseconds of the monotonic clock, cut to 32 bits (wraps after 49.7 days like the tick
// counter it stands for).
uint32_t TickCount();
// Milliseconds since the tick count t: TickCount() - t, unsigned (right across a wrap).
uint32_t CheckTick(uint32_t t);
// The absolute difference between the tick count and t.
uint32_t CheckTick_(uint32_t t);

// ---- Marks from readings -------------------------------------------------------------------

// Full year of a year given as 0..69 (2000..2069) or 70..1899 (1900 added); other years stay.
int CompleteYear(int year);

// The mark of a local wall-clock reading; summer time is decided by the runtime. Years are
// completed by CompleteYear, a month of 13..24 counts into the next year, overflowing days,
// hours, minutes and seconds are normalised. 0 when the reading has no mark (the runtime cannot
// convert it, or it lies before 1970 or after 2106).
mrk MakeSec(int year, int month, int day, int hour, int minute, int second);
// As MakeSec with the summer-time flag given: 1 summer, 0 winter, -1 let the runtime decide.
mrk MakeSec2(int year, int month, int day, int hour, int minute, int second, int summer);
// The mark of a UTC reading. The year is full (1970..2106), counted from 1900 (70..206) or two
// digits below 70 (20xx); months 13..24 count into the next year. 0 for a month outside 1..24,
// or a reading that has no mark.
mrk MakeSecGMT(int year, int month, int day, int hour, int minute, int second);

// ---- Text ----------------------------------------------------------------------------------

inline constexpr size_t kFormatTimeSize = 128;       // the output buffer of FormatTime(GMT)
inline constexpr size_t kXmlFormatTimeSize = 64;     // the output buffer of _FormatTimeGMT

// strftime of the local time of t into `out` (kFormatTimeSize bytes), except that "%x" and "%X"
// give the one fixed form "dd.mm.yyyy" and "HH:MM:SS" whatever the locale; "(none)" when t is negative
// or the runtime cannot convert it. Returns the length of the text (0 and an empty text when the
// result does not fit).
int FormatTime(char* out, const char* format, time_t t);
// The same in UTC; "(none)" also for 0.
int FormatTimeGMT(char* out, const char* format, time_t t);
// FormatTimeGMT into an output of kXmlFormatTimeSize bytes (the XML classes' form).
int _FormatTimeGMT(char* out, const char* format, time_t t);

// ---- The local clock -----------------------------------------------------------------------

// The wall-clock step over the hour before t: 1 when the clock went back (it read the same an
// hour earlier), 0 for an ordinary hour, -1 when it went forward (two hours passed on the
// clock), -100 for anything else.
int CheckShift(time_t t);
// -1 unless the local day (day, month, year; year as for MakeSec) is shorter than 24 hours; for
// such a day the hour at which the clock jumps forward.
int Is2SummerDay(int day, int month, int year);

// The runtime's mktime and localtime (the latter into a buffer kept per thread; NULL when the
// runtime cannot convert).
time_t mktime2(struct tm* tm);
struct tm* localtime2(const time_t* t);

// (b - a) / 3600 and (b - a) / 900, divided toward zero.
int std_diff(time_t a, time_t b);
int vstd_diff(time_t a, time_t b);

}  // namespace vcommon
