// The OLE automation date (days since 1899-12-30 as a double, the time of day as a fraction that
// is subtracted for dates before 1899-12-30), and the local time of a mark as a SYSTEMTIME.
#pragma once

#include <ctime>

#include "common/time/timemod.h"

namespace vcommon {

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
