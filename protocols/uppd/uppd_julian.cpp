// Julian day numbers of the proleptic Gregorian calendar and local time marks, as collectors
// count days.
#include <ctime>

#include "protocols/uppd/uppd.h"

namespace vuppd {
namespace {

// Adding a day count that starts at 1 gives the Julian day, so 0001-01-01 is 1721426.
constexpr int32_t kDayOne = 1721425;     // the day before 0001-01-01
constexpr int32_t kSaturday = 2451545;   // 2000-01-01, a Saturday

// C++ division rounds toward zero, but years before 1 need rounding down: -1 / 4 must count as -1,
// not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days of the years 1 .. year-1 (negative before year 1).
int64_t DaysBefore(int64_t year) {
  int64_t y = year - 1;
  return 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// The month must be 1 to 12, since it indexes the table unchecked.
int MonthDays(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// The Sunday strictly before day `jd`.
int32_t SundayBefore(int32_t jd) {
  // Day kSaturday + 1 is a Sunday; adding 7 keeps the remainder positive for earlier days. A
  // Sunday gives 0 and goes back a full week.
  int64_t since_sunday = ((static_cast<int64_t>(jd) - kSaturday - 1) % 7 + 7) % 7;
  return static_cast<int32_t>(jd - (since_sunday == 0 ? 7 : since_sunday));
}

}  // namespace

int is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// For 2000-01-01 this is 1721425 + 730119 + 1 = 2451545. A date that does not exist gives -1.
int32_t date_to_julian(int year, int month, int day) {
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > MonthDays(year, month)) return -1;
  int yday = day;
  for (int m = 1; m < month; ++m) yday += MonthDays(year, m);
  return static_cast<int32_t>(kDayOne + DaysBefore(year) + yday);
}

// Takes off whole months until the rest fits: day 60 is 29 February in 2000 but 1 March in 2001. A
// day outside the year leaves both outputs 0.
int day_to_mday(int year, int yday, int* month, int* day) {
  *month = *day = 0;
  if (yday < 1 || yday > (is_leap(year) ? 366 : 365)) return -1;
  int m = 1;
  while (yday > MonthDays(year, m)) yday -= MonthDays(year, m++);
  *month = m;
  *day = yday;
  return 0;
}

void julian_to_date(int32_t jd, int* year, int* month, int* day) {
  int64_t days = static_cast<int64_t>(jd) - kDayOne;  // 1 = 0001-01-01
  // 400 years have 146097 days, so this is only an estimate, and the loops below settle it: day
  // 2451545 gives 1999 first, then 2000.
  int64_t y = FloorDiv((days - 1) * 400, 146097) + 1;
  while (DaysBefore(y) >= days) --y;
  while (DaysBefore(y + 1) < days) ++y;
  *year = static_cast<int>(y);
  day_to_mday(*year, static_cast<int>(days - DaysBefore(y)), month, day);
}

// The minutes count from local midnight; mktime carries 1440 or more into the next day.
uint32_t julian_to_ts(int32_t jd, int minutes) {
  int y, m, d;
  julian_to_date(jd, &y, &m, &d);
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = minutes / 60;
  t.tm_min = minutes % 60;
  t.tm_isdst = -1;  // the zone's rules decide
  return static_cast<uint32_t>(std::mktime(&t));
}

int32_t ts_to_julian(uint32_t ts) {
  time_t t = ts;
  struct tm local {};
  localtime_r(&t, &local);
  return date_to_julian(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int32_t julian_now() { return ts_to_julian(static_cast<uint32_t>(std::time(nullptr))); }

// The day before the 1st is the latest the search can return, so these are the last Sundays of
// March and October.
void year_specials(int year, int32_t* march, int32_t* october) {
  *march = SundayBefore(date_to_julian(year, 4, 1));
  *october = SundayBefore(date_to_julian(year, 11, 1));
}

void julian_specials(int32_t jd, int32_t* march, int32_t* october) {
  int y, m, d;
  julian_to_date(jd, &y, &m, &d);
  year_specials(y, march, october);
}

}  // namespace vuppd
