// The OLE automation date (days since 1899-12-30 as a double, the time of day as a fraction that
// is subtracted for dates before 1899-12-30), and the local time of a mark as a SYSTEMTIME.
#pragma once

#include <ctime>

#include "common/time/timemod.h"

namespace vcommon {

// The calendar fields of an OLE date, as the automation world splits it: rounded to the nearest
// second, the whole days counted from 1899-12-30 on the proleptic Gregorian calendar (toward zero,
// so that -1.25 is 1899-12-29 06:00), the time of day from the fraction of its absolute value.
struct OleFields {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  int weekday = 7;    // 1..7, Sunday 1
  int year_day = 364;  // 1..366
};
// False for a date outside the years 100 to 9999 (above 2958465 or below -657434), or not a
// number.
bool OleDateToTm(double date, OleFields* out);

// 1 and the OLE date of a reading in *out; 0 (out untouched) for a year above 9999, a month
// outside 1..12, a day of 0 or beyond the month, an hour above 23, a minute or second above 59
// (or any of them negative).
int OleDateFromTm(int year, int month, int day, int hour, int minute, int second, double* out);

// The local time of t as a SYSTEMTIME (milliseconds 0, day of week from the runtime); 1970-01-01
// 00:00 and 0 when t is negative or cannot be converted, else 1.
int tm2SYSTEMTIME(time_t t, SYSTEMTIME* st);

// The OLE date of the local time of t (through tm2SYSTEMTIME and OleDateFromTm).
double Mrk2OLE(time_t t);

}  // namespace vcommon
