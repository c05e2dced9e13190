// The DTValue calendar: day numbers and readings on the proleptic Gregorian calendar within the
// value's range, and its link to the local clock.
#include "common/time/dtvalue.h"

#include "common/time/civil_time.h"

namespace vcommon {

namespace {

constexpr int kFirstYear = 1902;
constexpr int kLastYear = 2037;
// The day numbers of 1902-01-01 and 2037-12-31. Times 86400, the first is exactly DT_FIRST, and
// the day after the last is DT_END, so these limits must change together.
constexpr int32_t kFirstDay = -24837;
constexpr int32_t kLastDay = 24836;

// Takes 64 bits so that callers can add up a sum beyond the 32-bit range and have it rejected here
// instead of wrapping.
DTValue Checked(int64_t v) {
  return v >= DT_FIRST && v < DT_END ? static_cast<DTValue>(v) : DT_INVALID;
}

// Between Split and Join the fields may lie outside their normal ranges, such as month 14 or hour
// -5; Join does the carrying.
struct Parts {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, hundredths = 0;
};

Parts Split(DTValue v) {
  Parts p;
  DT2DateAndTime(v, &p.day, &p.month, &p.year, &p.hour, &p.minute, &p.second, &p.hundredths);
  return p;
}

// The date must be valid by itself before the time is added. p.hundredths is left out on purpose:
// it restates the minutes and seconds, so adding it would count them twice. New hundredths come in
// as extra_seconds.
DTValue Join(const Parts& p, int64_t extra_seconds) {
  DTValue date = DTDefDate(p.day, p.month, p.year);
  if (date == DT_INVALID) return DT_INVALID;
  return Checked(int64_t{date} + int64_t{p.hour} * 3600 + int64_t{p.minute} * 60 + p.second +
                 extra_seconds);
}

// Floor division carries months both ways: month 14 is February of the next year, and month 0 is
// December of the year before.
int YearOf(int month, int year) {
  return static_cast<int>(year + civil::FloorDiv(int64_t{month} - 1, 12));
}
int MonthOf(int month) { return static_cast<int>(civil::FloorMod(int64_t{month} - 1, 12) + 1); }

}  // namespace

DTValue ToLocal(time_t t) {
  struct tm tm;
  if (t < 0 || localtime_r(&t, &tm) == nullptr) return DT_INVALID;
  DTValue date = DTDefDate(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  if (date == DT_INVALID) return DT_INVALID;
  return Checked(int64_t{date} + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

mrk ToGrinv(DTValue v) {
  Parts p;
  if (DT2DateAndTime(v, &p.day, &p.month, &p.year, &p.hour, &p.minute, &p.second,
                     &p.hundredths) == 0) {
    return 0;
  }
  return MakeSec(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

int DTIsLeapYear(int year) { return civil::IsLeapYear(year) ? 1 : 0; }

// For 2001, y is 2000 and the sum is 5 + 500 - 20 = 485.
int numleapyears(int year) {
  const int y = year - 1;
  return y / 400 + y / 4 - y / 100;
}

int DTValid(DTValue v) { return v >= DT_FIRST && v < DT_END ? 1 : 0; }

int DTMonthLen(int month, int year) { return civil::MonthLength(YearOf(month, year), MonthOf(month)); }

int DTyy2yyyy(int yy) {
  // The second modulo brings negative input into 0..99, so -1 becomes 99 and gives 1999.
  const int y = ((yy % 100) + 100) % 100;
  return y < 20 ? 2000 + y : 1900 + y;
}

DTValue DTDefDate(int day, int month, int year) {
  if (year < kFirstYear || year > kLastYear) return DT_INVALID;
  const int carried = YearOf(month, year);
  // Both years are tested, so month 13 of 1901 is refused although it would carry into 1902. An
  // overlong day is caught afterwards by Checked.
  if (carried < kFirstYear || carried > kLastYear) return DT_INVALID;
  return Checked(civil::DaysFromCivil(year, month, day) * civil::kDay);
}

int32_t DTDefTime(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

DTValue DTDef(int day, int month, int year, int hour, int minute, int second) {
  DTValue date = DTDefDate(day, month, year);
  if (date == DT_INVALID) return DT_INVALID;
  // The time is not limited to one day: hour 24 gives the next midnight. The products are widened
  // to 64 bits before Checked judges the sum.
  return Checked(int64_t{date} + int64_t{hour} * 3600 + int64_t{minute} * 60 + second);
}

int DT2Date(DTValue v, int* day, int* month, int* year) {
  int d = 0, m = 0;
  int64_t y = 0;
  const bool valid = DTValid(v) != 0;
  // Rounding down puts times before 1970 on the right day: -1 belongs to day -1, 1969-12-31.
  if (valid) civil::CivilFromDays(civil::FloorDiv(v, civil::kDay), &y, &m, &d);
  if (day != nullptr) *day = d;
  if (month != nullptr) *month = m;
  if (year != nullptr) *year = static_cast<int>(y);
  return valid ? 1 : 0;
}

int DT2Time(DTValue v, int* hour, int* minute, int* second, int* hundredths) {
  const bool valid = DTValid(v) != 0;
  const int secs = valid ? static_cast<int>(civil::FloorMod(v, civil::kDay)) : 0;
  if (hour != nullptr) *hour = secs / 3600;
  if (minute != nullptr) *minute = secs / 60 % 60;
  if (second != nullptr) *second = secs % 60;
  // Counts from the start of the hour, so half past gives 1800 / 36 = 50; it overlaps minute and
  // second.
  if (hundredths != nullptr) *hundredths = secs % 3600 / 36;
  return valid ? 1 : 0;
}

int DT2DateAndTime(DTValue v, int* day, int* month, int* year, int* hour, int* minute,
                   int* second, int* hundredths) {
  DT2Time(v, hour, minute, second, hundredths);
  return DT2Date(v, day, month, year);
}

int32_t DT2Days(DTValue v) {
  return DTValid(v) ? static_cast<int32_t>(civil::FloorDiv(v, civil::kDay)) : DT_INVALID;
}

DTValue DTDefDays(int32_t days) {
  if (days < kFirstDay || days > kLastDay) return DT_INVALID;
  return static_cast<DTValue>(int64_t{days} * civil::kDay);
}

// The sign is the reverse of a usual comparison: an earlier a gives 1. An invalid value has the
// lowest day number, so it ranks before every valid day, and two invalid values are equal.
int dt_rel(DTValue a, DTValue b) {
  const int32_t da = DT2Days(a), db = DT2Days(b);
  return da < db ? 1 : da == db ? 0 : -1;
}

int32_t dt_diff(DTValue a, DTValue b) { return DT2Days(b) - DT2Days(a); }

DTValue DTGetDate(DTValue v) { return DTValid(v) ? DTDefDays(DT2Days(v)) : DT_INVALID; }

int32_t DTGetTime(DTValue v) {
  return DTValid(v) ? static_cast<int32_t>(civil::FloorMod(v, civil::kDay)) : DT_INVALID;
}

// All parts are added first and carried once in Join, so the day is not clipped to the new month:
// 2023-01-31 plus one month is February 31, which becomes March 3.
DTValue DTInc(DTValue* v, int days, int months, int years, int hours, int minutes, int seconds,
              int hundredths) {
  if (v == nullptr) return DT_INVALID;
  if (!DTValid(*v)) return *v = DT_INVALID;
  Parts p = Split(*v);
  p.day += days;
  p.month += months;
  p.year += years;
  p.hour += hours;
  p.minute += minutes;
  p.second += seconds;
  *v = Join(p, int64_t{hundredths} * 36);
  return *v;
}

// The other parts stay as they were and Join carries any excess, so setting month 2 on the 31st
// lands in March.
DTValue DTDefPart(DTValue* v, int value, int part) {
  if (v == nullptr) return DT_INVALID;
  if (!DTValid(*v)) return *v = DT_INVALID;
  Parts p = Split(*v);
  int64_t extra = 0;
  switch (part) {
    case 0: p.year = value; break;
    case 1: p.month = value; break;
    case 2: p.day = value; break;
    case 3: p.hour = value; break;
    case 4: p.minute = value; break;
    case 5: p.second = value; break;
    case 6: extra = int64_t{value} * 36; break;
    default: *v = DT_INVALID; return DT_INVALID;
  }
  *v = Join(p, extra);
  return *v;
}

int DT2Part(DTValue v, int part) {
  // Split fills zeros for an invalid value, which gives the 0 result without a separate test.
  const Parts p = Split(v);
  switch (part) {
    case 0: return p.year;
    case 1: return p.month;
    case 2: return p.day;
    case 3: return p.hour;
    case 4: return p.minute;
    case 5: return p.second;
    case 6: return p.hundredths;
    default: return 0;
  }
}

int NextDay(int* day, int* month, int* year) {
  const int length = DTMonthLen(*month, *year);
  if (++*day > length) {
    *day = 1;
    NextMon(month, year);
  }
  return length;
}

// Seven days are fewer than the shortest month, so one carry is enough when the start is a real
// date: January 28 becomes 35, less 31 is February 4.
int NextWeek(int* day, int* month, int* year) {
  const int length = DTMonthLen(*month, *year);
  *day += 7;
  if (*day > length) {
    *day -= length;
    NextMon(month, year);
  }
  return length;
}

void PrevDay(int* day, int* month, int* year) {
  if (--*day < 1) {
    // The month steps back before its length is read, because the new day is the last of the
    // earlier month: 2024-03-01 goes to February 29.
    if (--*month < 1) {
      *month = 12;
      --*year;
    }
    *day = DTMonthLen(*month, *year);
  }
}

void PrevWeek(int* day, int* month, int* year) {
  *day -= 7;
  // Day 0 or below counts back from the end of the previous month: 2023-03-03 gives -4, plus 28 is
  // February 24.
  if (*day < 1) {
    if (--*month < 1) {
      *month = 12;
      --*year;
    }
    *day += DTMonthLen(*month, *year);
  }
}

// Carries one year at most, so the month must start within 1..12.
void NextMon(int* month, int* year) {
  if (++*month > 12) {
    *month = 1;
    ++*year;
  }
}

// Day 0, 1970-01-01, was a Thursday, hence the 4.
int Tm2DayOfWeek(uint32_t value) { return static_cast<int>((value / 86400u + 4u) % 7u); }

}  // namespace vcommon
