// DTValue: a wall-clock reading as signed 32-bit seconds from 1970-01-01 00:00 on the proleptic
// Gregorian calendar, with no zone and no summer time. The scheduler and the alarm timetable
// compute with it; ToLocal and ToGrinv carry it to and from time marks through the local clock.
//
// Valid from 1902-01-01 00:00 up to, not including, 2038-01-01 00:00. DT_INVALID (0x80000000)
// is the invalid value, and every value outside that range counts as invalid; functions given an
// invalid value return DT_INVALID (or 0 parts). Day numbers count days from 1970-01-01 and are
// valid from -24,837 to 24,836.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/time/timemod.h"

namespace vcommon {

typedef int32_t DTValue;

inline constexpr DTValue DT_INVALID = INT32_MIN;
inline constexpr int32_t DT_FIRST = -2145916800;  // 1902-01-01 00:00
inline constexpr int32_t DT_END = 2145916800;     // 2038-01-01 00:00, the first value past it

// The DTValue of the local wall clock at t; DT_INVALID when t is negative or cannot be converted,
// or the reading lies outside the valid range.
DTValue ToLocal(time_t t);
// The mark of a local wall-clock reading (through MakeSec); 0 for an invalid value. For every t
// that the runtime converts, ToGrinv(ToLocal(t)) == t except in the hour the clock repeats.
mrk ToGrinv(DTValue v);

// Gregorian leap year; leap years before `year` ((y-1)/400 + (y-1)/4 - (y-1)/100).
int DTIsLeapYear(int year);
int numleapyears(int year);
// 1 when v is a valid DTValue.
int DTValid(DTValue v);
// Days of the month; a month outside 1..12 carries into the years around first.
int DTMonthLen(int month, int year);
// Full year of a two-digit year: yy mod 100 below 20 gives 2000 + yy, else 1900 + yy.
int DTyy2yyyy(int yy);

// Midnight of a day: the year must lie in 1902..2037 (also after a month outside 1..12 has carried
// into it), a day beyond the month runs on into the next months.
DTValue DTDefDate(int day, int month, int year);
// Seconds h * 3600 + m * 60 + s.
int32_t DTDefTime(int hour, int minute, int second);
// DTDefDate plus DTDefTime.
DTValue DTDef(int day, int month, int year, int hour, int minute, int second);

// The calendar date of v (1 when valid; an invalid value gives 0, 0, 0 and returns 0).
int DT2Date(DTValue v, int* day, int* month, int* year);
// The time of day of v; hundredths are hundredths of an hour (36-second units within the hour).
// An invalid value gives zeros and returns 0.
int DT2Time(DTValue v, int* hour, int* minute, int* second, int* hundredths);
int DT2DateAndTime(DTValue v, int* day, int* month, int* year, int* hour, int* minute,
                   int* second, int* hundredths);

// Day number of v (rounded down); DT_INVALID for an invalid value.
int32_t DT2Days(DTValue v);
// Midnight of a day number; DT_INVALID outside -24,837..24,836.
DTValue DTDefDays(int32_t days);
// 1, 0 or -1 as the day of a is before, equal to or after the day of b.
int dt_rel(DTValue a, DTValue b);
// Days from a's day to b's day.
int32_t dt_diff(DTValue a, DTValue b);
// Midnight of v's day / seconds since that midnight.
DTValue DTGetDate(DTValue v);
int32_t DTGetTime(DTValue v);

// Adds to the parts of *v and recomputes it (days and months carry over through DTDefDate);
// hundredths add 36 seconds each. Stores and returns the new value; DT_INVALID for NULL (an
// invalid value stays invalid).
DTValue DTInc(DTValue* v, int days, int months, int years, int hours, int minutes, int seconds,
              int hundredths);
// Parts: 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second, 6 hundredths of an hour.
// DTDefPart replaces one part of *v (part 6 adds value * 36 seconds to the time of day), stores
// and returns the new value (DT_INVALID for NULL or an unknown part); DT2Part reads one (0 for an
// invalid value or an unknown part).
DTValue DTDefPart(DTValue* v, int value, int part);
int DT2Part(DTValue v, int part);

// Step a date held in three integers by one day or seven days, forward or back, carrying into
// month and year. NextDay and NextWeek return the length of the starting month.
int NextDay(int* day, int* month, int* year);
int NextWeek(int* day, int* month, int* year);
void PrevDay(int* day, int* month, int* year);
void PrevWeek(int* day, int* month, int* year);
// Step a month held in two integers by one month.
void NextMon(int* month, int* year);

// (value / 86400 + 4) mod 7 in unsigned arithmetic: the weekday of a day, 0 = Sunday.
int Tm2DayOfWeek(uint32_t value);

}  // namespace vcommon
