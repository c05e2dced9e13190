// The core's period arithmetic and calendar conversions, over the common time module's local
// clock. A period start is found on the clock's wall seconds and then turned back into an
// instant, so that days, weeks and months begin at local midnight on both sides of a change of
// summer time.
#include <cstdlib>

#include "common/time/civil_time.h"
#include "common/time/oledate.h"
#include "common/base/thread_log.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using civil::FloorDiv;
using civil::FloorMod;
using civil::kDay;

enum Period { kNone = 0, kDayP = 1, kMonthP = 2, kQuarterP = 3, kYearP = 4, kWeekP = 5,
              kAccountingDay = 6, kAccountingMonth = 7 };

constexpr int64_t kLastMark = 0xFFFFFFFFll;

uint32_t Saturate(int64_t t) {
  return static_cast<uint32_t>(t < 0 ? 0 : t > kLastMark ? kLastMark : t);
}

// The hour at which accounting days and months begin: the setting "AccountingHour", read once.
int64_t AccountingShift() {
  static const int64_t shift = [] {
    auto v = vcore::StoredSetting("AccountingHour");
    long hour = 0;
    if (v && v->type == vos::RegValue::kDword) hour = static_cast<long>(v->dword);
    if (v && v->type == vos::RegValue::kText) hour = std::strtol(v->text.c_str(), nullptr, 10);
    if (hour < 0 || hour > 23) {
      DebugMsg("AccountingHour=%ld is not an hour of the day; accounting days begin at 0:00", hour);
      hour = 0;
    }
    return int64_t{hour} * 3600;
  }();
  return shift;
}

// Months counted from 0000-01 of the wall reading.
int64_t MonthNumber(int64_t wall) {
  int64_t year = 0;
  int month = 0, day = 0;
  civil::CivilFromDays(FloorDiv(wall, kDay), &year, &month, &day);
  return year * 12 + (month - 1);
}

int64_t MonthStart(int64_t month_number) {
  return civil::DaysFromCivil(FloorDiv(month_number, 12), FloorMod(month_number, 12) + 1, 1) * kDay;
}

// Day number of the Monday that begins the week of day d (1970-01-01 was a Thursday).
int64_t WeekStartDay(int64_t d) { return d - FloorMod(d + 3, 7); }

// The start of the calendar period that holds the wall reading, moved by n periods, as wall
// seconds of the same clock.
int64_t PeriodStartWall(int64_t wall, int period, int64_t n) {
  switch (period) {
    case kDayP: return (FloorDiv(wall, kDay) + n) * kDay;
    case kMonthP: return MonthStart(MonthNumber(wall) + n);
    case kQuarterP: return MonthStart(FloorDiv(MonthNumber(wall), 3) * 3 + 3 * n);
    case kYearP: return MonthStart(FloorDiv(MonthNumber(wall), 12) * 12 + 12 * n);
    case kWeekP: return (WeekStartDay(FloorDiv(wall, kDay)) + 7 * n) * kDay;
    case kAccountingDay:
      return PeriodStartWall(wall - AccountingShift(), kDayP, n) + AccountingShift();
    case kAccountingMonth:
      return PeriodStartWall(wall - AccountingShift(), kMonthP, n) + AccountingShift();
    default: return wall;
  }
}

// The index of the calendar period that holds the wall reading.
int64_t PeriodIndexWall(int64_t wall, int period) {
  constexpr int64_t kMonth1970 = 1970 * 12;
  switch (period) {
    case kDayP: return FloorDiv(wall, kDay);
    case kMonthP: return MonthNumber(wall) - kMonth1970;
    case kQuarterP: return FloorDiv(MonthNumber(wall) - kMonth1970, 3);
    case kYearP: return FloorDiv(MonthNumber(wall) - kMonth1970, 12);
    case kWeekP: return FloorDiv(FloorDiv(wall, kDay) + 3, 7);
    case kAccountingDay: return FloorDiv(wall - AccountingShift(), kDay);
    case kAccountingMonth: return MonthNumber(wall - AccountingShift()) - kMonth1970;
    default: return FloorDiv(wall, period);
  }
}

int IndexOf(int64_t wall, int period) {
  if (period <= kNone) return 0;
  return static_cast<int>(PeriodIndexWall(wall, period));
}

}  // namespace

uint32_t ReduceSecond(uint32_t mark, int period, int n) {
  if (period <= kNone) return mark;
  if (period > kAccountingMonth) return Saturate((FloorDiv(mark, period) + n) * int64_t{period});
  int64_t wall = 0, start = 0;
  if (!civil::LocalWall(mark, &wall) ||
      !civil::LocalInstant(PeriodStartWall(wall, period, n), civil::Fold::kEarlier, &start)) {
    return mark;
  }
  return Saturate(start);
}

int Second2Ind(uint32_t mark, int period) {
  int64_t wall = 0;
  if (!civil::LocalWall(mark, &wall)) wall = mark;
  return IndexOf(wall, period);
}

int Second2IndGmt(uint32_t mark, int period) { return IndexOf(mark, period); }

uint32_t SystemTime2Second(const SYSTEMTIME* st) {
  if (st == nullptr) return 0;
  const int64_t wall = civil::DaysFromCivil(st->wYear, st->wMonth, st->wDay) * kDay +
                       int64_t{st->wHour} * 3600 + int64_t{st->wMinute} * 60 + st->wSecond;
  int64_t t = 0;
  if (!civil::LocalInstant(wall, civil::Fold::kEarlier, &t) || t < 0 || t > kLastMark) return 0;
  return static_cast<uint32_t>(t);
}

int Second2SystemTime(uint32_t mark, SYSTEMTIME* st) { return tm2SYSTEMTIME(mark, st); }

double Second2OleDate(uint32_t mark) { return Mrk2OLE(mark); }
