// Calendar and wall-clock arithmetic on 64-bit seconds: the ground that the time module and the
// core library's period functions stand on.
//
// "Wall seconds" count the readings of a clock from 1970-01-01 00:00 of that clock on the
// proleptic Gregorian calendar, with no zone in them. The wall seconds of the local clock at an
// instant t are t plus the zone's offset at t (the runtime's localtime_r and the machine's TZ
// rules decide it); turning a local reading back into an instant has to choose in the hour that
// the clock repeats in autumn and has nothing to give in the hour that it skips in spring.
#pragma once

#include <cstdint>

namespace vcommon {

namespace civil {

inline constexpr int64_t kDay = 86400;

// Division and remainder rounded toward minus infinity (b > 0).
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0); }
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

bool IsLeapYear(int64_t year);
// Days of `month` (1..12) of `year`.
int MonthLength(int64_t year, int month);

// Days from 1970-01-01 to year-month-day. The month may lie outside 1..12 (it carries into the
// years around) and the day outside the month (it runs on into the months around).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The date of a day number (inverse of DaysFromCivil).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);
// Weekday of a day number, 0 = Sunday.
int WeekdayFromDays(int64_t days);

// A calendar reading split into its fields (no zone).
struct Reading {
  int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday
};
int64_t WallFromReading(const Reading& r);
Reading ReadingFromWall(int64_t wall);

// The local zone at the instant t: its offset from UTC in seconds (local = UTC + offset) and
// whether summer time is in force. False when the runtime cannot convert t.
bool LocalOffset(int64_t t, int64_t* offset, bool* summer = nullptr);
// Local wall seconds of the instant t; false when the runtime cannot convert it.
bool LocalWall(int64_t t, int64_t* wall);

// Which instant a local reading means when the clock shows it twice.
enum class Fold { kEarlier, kSummer, kWinter };

// The instant whose local reading is `wall`. A repeated reading gives the instant that `fold`
// names (kSummer/kWinter: the one in summer / standard time). A reading that the clock skipped
// gives the instant it would have had on the clock before the change, i.e. the same distance
// after the change (02:30 on a spring change at 02:00 is 03:30 of summer time). False when the
// runtime cannot convert the readings around it.
bool LocalInstant(int64_t wall, Fold fold, int64_t* t);

// How many instants the local clock shows the reading `wall` at: 2 in the stretch that it
// repeats when it is set back, 0 in the stretch that it skips, else 1; -1 when the runtime cannot
// convert the readings around it.
int LocalReadings(int64_t wall);

// Whether the local clock at the instant t shows a full hour whose preceding hour it showed
// twice: the end of the hour repeated by the autumn change (03:00 where the clock goes back from
// 03:00 to 02:00). Taken from the zone's rules for that day, so it holds for any year and zone.
bool EndsRepeatedHour(int64_t t);

}  // namespace civil

}  // namespace vcommon
