// Calendar arithmetic (the day-number algorithm of the proleptic Gregorian calendar in 400-year
// eras) and the local clock over the runtime's localtime_r.
#include "common/time/civil_time.h"

#include <ctime>
#include <utility>

namespace vcommon {

namespace civil {

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int64_t year, int month) {
  static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kLength[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year += FloorDiv(month - 1, 12);
  month = FloorMod(month - 1, 12) + 1;
  // Years counted from March, so that the leap day ends the year.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                      // 0..399
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;  // day of the year - 1st
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;              // 0..146096
  return era * 146097 + doe - 719468 + (day - 1);
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  *month = m;
  *day = d;
}

int WeekdayFromDays(int64_t days) { return static_cast<int>(FloorMod(days + 4, 7)); }

int64_t WallFromReading(const Reading& r) {
  return DaysFromCivil(r.year, r.month, r.day) * kDay + int64_t{r.hour} * 3600 +
         int64_t{r.minute} * 60 + r.second;
}

Reading ReadingFromWall(int64_t wall) {
  Reading r;
  const int64_t days = FloorDiv(wall, kDay);
  const int64_t secs = wall - days * kDay;
  CivilFromDays(days, &r.year, &r.month, &r.day);
  r.hour = static_cast<int>(secs / 3600);
  r.minute = static_cast<int>(secs / 60 % 60);
  r.second = static_cast<int>(secs % 60);
  r.weekday = WeekdayFromDays(days);
  return r;
}

bool LocalOffset(int64_t t, int64_t* offset, bool* summer) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (localtime_r(&tt, &tm) == nullptr) return false;
  *offset = tm.tm_gmtoff;
  if (summer != nullptr) *summer = tm.tm_isdst > 0;
  return true;
}

bool LocalWall(int64_t t, int64_t* wall) {
  int64_t offset = 0;
  if (!LocalOffset(t, &offset)) return false;
  *wall = t + offset;
  return true;
}

bool LocalInstant(int64_t wall, Fold fold, int64_t* t) {
  // Offsets never pass 26 hours, so the instant lies within a day of the reading. The offsets in
  // force a day before and a day after it are the candidates; one that is in force at the instant
  // it gives is a solution. Two solutions: the reading is repeated. None: it was skipped.
  int64_t before = 0, after = 0;
  if (!LocalOffset(wall - kDay, &before) || !LocalOffset(wall + kDay, &after)) return false;
  struct Solution { int64_t t; bool summer; };
  Solution found[2];
  int n = 0;
  const int64_t candidates[2] = {before, after};
  for (int i = 0; i < (after == before ? 1 : 2); ++i) {
    const int64_t candidate = candidates[i];
    int64_t offset = 0;
    bool summer = false;
    if (!LocalOffset(wall - candidate, &offset, &summer)) return false;
    if (offset == candidate) found[n++] = {wall - candidate, summer};
  }
  if (n == 0) {
    // Skipped: the clock before the change would have shown the reading at this instant.
    *t = wall - before;
    return true;
  }
  if (n == 2 && found[1].t < found[0].t) std::swap(found[0], found[1]);
  const Solution* pick = &found[0];
  if (n == 2) {
    if (fold == Fold::kSummer && !found[0].summer && found[1].summer) pick = &found[1];
    if (fold == Fold::kWinter && found[0].summer && !found[1].summer) pick = &found[1];
  }
  *t = pick->t;
  return true;
}

int LocalReadings(int64_t wall) {
  int64_t before = 0, after = 0;
  if (!LocalOffset(wall - kDay, &before) || !LocalOffset(wall + kDay, &after)) return -1;
  int n = 0;
  const int64_t candidates[2] = {before, after};
  for (int i = 0; i < (after == before ? 1 : 2); ++i) {
    int64_t offset = 0;
    if (!LocalOffset(wall - candidates[i], &offset)) return -1;
    if (offset == candidates[i]) ++n;
  }
  return n;
}

bool EndsRepeatedHour(int64_t t) {
  int64_t wall = 0;
  if (!LocalWall(t, &wall) || FloorMod(wall, 3600) != 0) return false;
  return LocalReadings(wall) == 1 && LocalReadings(wall - 1) == 2 && LocalReadings(wall - 3600) == 2;
}

}  // namespace civil

}  // namespace vcommon
