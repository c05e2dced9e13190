// Zone rule records: derived from the runtime's zone data, and applied to convert readings.
#include "common/time/tzrules.h"

#include <cerrno>
#include <initializer_list>

#include "common/time/civil_time.h"

namespace vcommon {

namespace {

using civil::Reading;

// Week of the month of a day: (day - 1) / 7 + 1, and 5 when fewer than 7 days remain.
int WeekOfMonth(int64_t year, int month, int day) {
  return civil::MonthLength(year, month) - day < 7 ? 5 : (day - 1) / 7 + 1;
}

bool SummerAt(int64_t t, bool* summer, int64_t* offset) {
  return civil::LocalOffset(t, offset, summer);
}

// The first instant in (lo, hi] whose summer state differs from lo's.
int64_t FindChange(int64_t lo, int64_t hi) {
  bool at_lo = false, s = false;
  int64_t offset = 0;
  SummerAt(lo, &at_lo, &offset);
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    SummerAt(mid, &s, &offset);
    (s == at_lo ? lo : hi) = mid;
  }
  return hi;
}

SYSTEMTIME RuleOf(const Reading& r) {
  SYSTEMTIME rule{};
  rule.wMonth = static_cast<uint16_t>(r.month);
  rule.wDayOfWeek = static_cast<uint16_t>(r.weekday);
  rule.wDay = static_cast<uint16_t>(WeekOfMonth(r.year, r.month, r.day));
  rule.wHour = static_cast<uint16_t>(r.hour);
  rule.wMinute = static_cast<uint16_t>(r.minute);
  return rule;
}

bool ValidReading(const SYSTEMTIME* st) {
  return st != nullptr && st->wMonth >= 1 && st->wMonth <= 12 && st->wDay >= 1 &&
         st->wDay <= civil::MonthLength(st->wYear, st->wMonth) && st->wHour <= 23 &&
         st->wMinute <= 59 && st->wSecond <= 59 && st->wMilliseconds <= 999;
}

Reading ReadingOf(const SYSTEMTIME& st) {
  Reading r;
  r.year = st.wYear;
  r.month = st.wMonth;
  r.day = st.wDay;
  r.hour = st.wHour;
  r.minute = st.wMinute;
  r.second = st.wSecond;
  return r;
}

void Store(int64_t wall, uint16_t ms, SYSTEMTIME* out) {
  const Reading r = civil::ReadingFromWall(wall);
  out->wYear = static_cast<uint16_t>(r.year);
  out->wMonth = static_cast<uint16_t>(r.month);
  out->wDayOfWeek = static_cast<uint16_t>(r.weekday);
  out->wDay = static_cast<uint16_t>(r.day);
  out->wHour = static_cast<uint16_t>(r.hour);
  out->wMinute = static_cast<uint16_t>(r.minute);
  out->wSecond = static_cast<uint16_t>(r.second);
  out->wMilliseconds = ms;
}

// The day of the month on which a rule falls in `year`; `fixed`: the rule names the day itself.
int RuleDay(const SYSTEMTIME& rule, int64_t year, bool fixed) {
  if (fixed) return rule.wDay;
  const int first_weekday = civil::WeekdayFromDays(civil::DaysFromCivil(year, rule.wMonth, 1));
  int day = 1 + (rule.wDayOfWeek - first_weekday + 7) % 7 + 7 * (rule.wDay - 1);
  if (day > civil::MonthLength(year, rule.wMonth)) day -= 7;
  return day;
}

// The wall seconds at which a rule's change falls in `year`.
int64_t ChangeWall(const SYSTEMTIME& rule, int64_t year, bool fixed) {
  return civil::DaysFromCivil(year, rule.wMonth, RuleDay(rule, year, fixed)) * civil::kDay +
         rule.wHour * 3600 + rule.wMinute * 60;
}

bool Usable(const TIME_ZONE_INFORMATION& z) {
  if (z.DaylightDate.wMonth == 0) return true;
  if (z.StandardDate.wMonth == 0) return false;
  if (z.StandardDate.wMonth > 12 || z.DaylightDate.wMonth > 12) return false;
  if (z.StandardDate.wYear == 0) {
    for (const SYSTEMTIME* rule : {&z.StandardDate, &z.DaylightDate}) {
      if (rule->wDay < 1 || rule->wDay > 5 || rule->wDayOfWeek > 6) return false;
    }
  }
  return true;
}

// Summer time for an instant read in daylight time (compared with the standard rule) and in
// standard time (compared with the daylight rule). Both changes are taken in the year of the
// standard-time reading: near New Year the daylight reading may already lie in the next year,
// and comparing it with that year's rule would call a December night summer time. A standard
// rule with a year makes both rules fixed dates.
bool InSummer(const TIME_ZONE_INFORMATION& z, int64_t daylight, int64_t standard) {
  const bool fixed = z.StandardDate.wYear != 0;
  const int64_t year = civil::ReadingFromWall(standard).year;
  const bool before_standard = daylight < ChangeWall(z.StandardDate, year, fixed);
  const bool after_daylight = standard >= ChangeWall(z.DaylightDate, year, fixed);
  if (z.DaylightDate.wMonth >= z.StandardDate.wMonth) return before_standard || after_daylight;
  return before_standard && after_daylight;
}

// The zone to use: the given one, or the machine's for the year. False (errno EINVAL) when the
// reading or the zone cannot be used.
bool Prepare(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* in, SYSTEMTIME* out,
             TIME_ZONE_INFORMATION* z) {
  if (!ValidReading(in) || out == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (zone != nullptr) {
    *z = *zone;
  } else if (!LocalZoneRule(in->wYear, z)) {
    errno = EINVAL;
    return false;
  }
  if (!Usable(*z)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

int LocalZoneRule(int year, TIME_ZONE_INFORMATION* zone) {
  if (zone == nullptr) return 0;
  *zone = TIME_ZONE_INFORMATION{};
  const int64_t first = civil::DaysFromCivil(year, 1, 1) * civil::kDay - civil::kDay;
  const int64_t last = civil::DaysFromCivil(year + 1, 1, 1) * civil::kDay + civil::kDay;
  bool summer = false, now_summer = false;
  int64_t offset = 0, now_offset = 0;
  if (!SummerAt(first, &summer, &offset)) return 0;
  bool have_standard = !summer, have_summer = summer;
  int64_t standard_offset = summer ? 0 : offset, summer_offset = summer ? offset : 0;
  for (int64_t t = first; t < last; t += civil::kDay) {
    const int64_t next = t + civil::kDay;
    if (!SummerAt(next, &now_summer, &now_offset)) return 0;
    if (now_summer) {
      if (!have_summer) summer_offset = now_offset;
      have_summer = true;
    } else {
      if (!have_standard) standard_offset = now_offset;
      have_standard = true;
    }
    if (now_summer == summer) continue;
    // The change: described by the clock reading just before it, if that lies in the year.
    const int64_t change = FindChange(t, next);
    int64_t before = 0;
    civil::LocalOffset(change - 1, &before);
    const Reading r = civil::ReadingFromWall(change + before);
    if (r.year == year) (now_summer ? zone->DaylightDate : zone->StandardDate) = RuleOf(r);
    summer = now_summer;
  }
  if (!have_standard) standard_offset = summer_offset;  // summer time all year: a plain offset
  zone->Bias = static_cast<int32_t>(-standard_offset / 60);
  zone->StandardBias = 0;
  zone->DaylightBias =
      have_summer && have_standard ? static_cast<int32_t>(-(summer_offset - standard_offset) / 60) : 0;
  if (!have_standard || !have_summer) {
    zone->DaylightDate.wMonth = 0;
    zone->StandardDate.wMonth = 0;
  }
  return 1;
}

int SystemTimeToTzSpecificLocalTime2(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     SYSTEMTIME* local) {
  TIME_ZONE_INFORMATION z;
  if (!Prepare(zone, utc, local, &z)) return 0;
  const int64_t u = civil::WallFromReading(ReadingOf(*utc));
  int64_t bias = z.Bias;
  if (z.DaylightDate.wMonth != 0) {
    const int64_t daylight = u - (int64_t{z.Bias} + z.DaylightBias) * 60;
    const int64_t standard = u - (int64_t{z.Bias} + z.StandardBias) * 60;
    bias += InSummer(z, daylight, standard) ? z.DaylightBias : z.StandardBias;
  }
  Store(u - bias * 60, utc->wMilliseconds, local);
  return 1;
}

int TzSpecificLocalTimeToSystemTime2(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     SYSTEMTIME* utc) {
  TIME_ZONE_INFORMATION z;
  if (!Prepare(zone, local, utc, &z)) return 0;
  const int64_t wall = civil::WallFromReading(ReadingOf(*local));
  int64_t bias = z.Bias;
  if (z.DaylightDate.wMonth != 0) bias += InSummer(z, wall, wall) ? z.DaylightBias : z.StandardBias;
  Store(wall + bias * 60, local->wMilliseconds, utc);
  return 1;
}

int IsDaylightChanging(time_t t) {
  int64_t wall = 0;
  if (!civil::LocalWall(t, &wall)) return 0;
  const Reading r = civil::ReadingFromWall(wall);
  TIME_ZONE_INFORMATION z;
  if (!LocalZoneRule(static_cast<int>(r.year), &z)) return 0;
  const int week = WeekOfMonth(r.year, r.month, r.day);
  for (const SYSTEMTIME* rule : {&z.DaylightDate, &z.StandardDate}) {
    if (rule->wMonth != 0 && rule->wMonth == r.month && rule->wDayOfWeek == r.weekday &&
        rule->wDay == week) {
      return 1;
    }
  }
  return 0;
}

}  // namespace vcommon
