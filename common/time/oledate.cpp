// OLE automation dates of readings and marks.
#include "common/time/oledate.h"

#include <cmath>

#include "common/time/civil_time.h"

namespace vcommon {

// Converts between calendar fields and OLE dates, and turns a mark into local fields and then an
// OLE date. Both directions measure whole days from 1899-12-30 through the civil day count, so
// they share one day zero. The time of day moves the number away from zero: 1899-12-29 06:00 is
// day -1 and fraction 0.25, giving -1.25. Mrk2OLE chains the local split and this function, with
// the SYSTEMTIME as the hand-over.
int OleDateFromTm(int year, int month, int day, int hour, int minute, int second, double* out) {
  if (year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > civil::MonthLength(year, month) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return 0;
  }
  const int64_t days = civil::DaysFromCivil(year, month, day) - civil::DaysFromCivil(1899, 12, 30);
  const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
  if (out != nullptr) *out = days >= 0 ? static_cast<double>(days) + fraction
                                       : static_cast<double>(days) - fraction;
  return 1;
}

bool OleDateToTm(double date, OleFields* out) {
  // The range test is written positively and then negated because a NaN fails both comparisons and
  // so is refused.
  if (!(date <= 2958465.0 && date >= -657434.0) || out == nullptr) return false;
  constexpr double kHalfSecond = 0.5 / 86400.0;
  // Half a second is added away from zero, so the truncations below round to the nearest second
  // and can carry into the next day.
  const double rounded = date + (date > 0.0 ? kHalfSecond : -kHalfSecond);
  const int64_t whole = static_cast<int64_t>(rounded);  // toward zero
  const int64_t days = civil::DaysFromCivil(1899, 12, 30) + whole;
  int64_t year = 0;
  civil::CivilFromDays(days, &year, &out->month, &out->day);
  out->year = static_cast<int>(year);
  // Day 0 is a Saturday: 693958 mod 7 is 6, plus 1 gives 7.
  out->weekday = static_cast<int>(civil::FloorMod(whole + 693958, 7)) + 1;
  out->year_day = static_cast<int>(days - civil::DaysFromCivil(year, 1, 1)) + 1;
  const double magnitude = std::fabs(rounded);
  const int seconds = static_cast<int>((magnitude - std::floor(magnitude)) * 86400.0);
  out->hour = seconds / 3600;
  out->minute = seconds / 60 % 60;
  out->second = seconds % 60;
  return true;
}

int tm2SYSTEMTIME(time_t t, SYSTEMTIME* st) {
  if (st == nullptr) return 0;
  struct tm tm;
  // The fallback still fills every field, so Mrk2OLE, which ignores the result, yields 25569.0 for
  // a negative mark.
  if (t < 0 || localtime_r(&t, &tm) == nullptr) {
    *st = SYSTEMTIME{1970, 1, 4, 1, 0, 0, 0, 0};
    return 0;
  }
  st->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  st->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st->wDay = static_cast<uint16_t>(tm.tm_mday);
  st->wHour = static_cast<uint16_t>(tm.tm_hour);
  st->wMinute = static_cast<uint16_t>(tm.tm_min);
  st->wSecond = static_cast<uint16_t>(tm.tm_sec);
  st->wMilliseconds = 0;
  return 1;
}

double Mrk2OLE(time_t t) {
  SYSTEMTIME st;
  tm2SYSTEMTIME(t, &st);
  double date = 0;
  OleDateFromTm(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, &date);
  return date;
}

}  // namespace vcommon
