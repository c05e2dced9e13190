// Start times of scheduled jobs: the repeat window of a job within its period (day, week from
// Monday, month), the next start at or after a moment, and the next start after a run.
//
// Starts keep their local time of day across summer-time changes: a start is a reading of the
// local clock on a day counted from the period's first day, turned into an instant (the earlier
// one in the hour the clock repeats, the same distance after the change in the hour it skips).
// Repeats within a window step by real seconds. The search is bounded: a job whose window cannot
// be turned into an instant gets no start (0).
#include <algorithm>
#include <cstdint>

#include "common/time/civil_time.h"
#include "host/disp/disp.h"

using namespace vcommon;

namespace vhost {

namespace {

constexpr int64_t kDay = civil::kDay;
constexpr int kMaxPeriods = 400;

// Days of a period (0: day indices are taken as they are).
int64_t PeriodDays(int startmode) {
  switch (startmode) {
    case 0: return 1;
    case 1: return 7;
    case 2: return 31;
    default: return 0;
  }
}

// The instant of a local wall reading; false beyond the range of time marks.
bool Instant(int64_t wall, int64_t* t) {
  return civil::LocalInstant(wall, civil::Fold::kEarlier, t) && *t >= 0 && *t <= 0xFFFFFFFFll;
}

}  // namespace

void SetJobWindow(disp* d, uint32_t start_time, uint32_t stop_time) {
  int64_t s = start_time, t = stop_time;
  const int64_t days = PeriodDays(d->startmode);
  if (days > 0) {
    s %= days * kDay;
    t %= days * kDay;
  }
  // A stop before the start lies on a later day: raised by whole days until it is not before it.
  if (t < s) t += (s - t + kDay - 1) / kDay * kDay;
  const int64_t end = s % kDay + (t - s);
  d->start_day = static_cast<int32_t>(s / kDay);
  d->start_second = static_cast<int32_t>(s % kDay);
  d->stop_day = static_cast<int32_t>(s / kDay + end / kDay);
  d->stop_second = static_cast<int32_t>(end % kDay);
}

uint32_t CalcStart(const disp* d) { return CalcStartFrom(d, DispNow()); }

uint32_t CalcStartFrom(const disp* d, uint32_t from) {
  const int64_t now = from;
  for (int i = -1; i <= kMaxPeriods; ++i) {
    int64_t wall = 0;
    if (!civil::LocalWall(ReduceSecond(from, d->period, i), &wall)) return 0;
    const int64_t first_day = civil::FloorDiv(wall, kDay);
    int64_t start_day = d->start_day, stop_day = d->stop_day;
    if (d->startmode == 2) {
      // A day past the end of a short month is the month's last day; the window moves with it.
      int64_t year;
      int month, day;
      civil::CivilFromDays(first_day, &year, &month, &day);
      const int64_t shift = start_day - (civil::MonthLength(year, month) - 1);
      if (shift > 0) {
        start_day -= shift;
        stop_day -= shift;
      }
    }
    int64_t first, last;
    if (!Instant((first_day + start_day) * kDay + d->start_second, &first)) return 0;
    if (d->repeat > 0) {
      if (!Instant((first_day + stop_day) * kDay + d->stop_second, &last)) return 0;
    } else {
      last = first + 1;
    }
    last = std::max(last, first + 1);  // a window always holds its first start
    if (last <= now) continue;
    if (first >= now) return static_cast<uint32_t>(first);
    if (d->repeat <= 0) continue;
    const int64_t t = first + (now - first + d->repeat - 1) / d->repeat * d->repeat;
    if (t < last) return static_cast<uint32_t>(t);
  }
  return 0;
}

void NextStartAfterRun(disp* d, int code) {
  if (d->forced) {
    d->exclude.clear();
    return;
  }
  if (code > 0 || d->retries_left <= 0) {
    d->retries_left = d->retry;
    // Never the start of the run that just ended, even when it ended in its first second.
    d->next_start = CalcStartFrom(d, std::max(DispNow(), d->last_start + 1));
    d->exclude.clear();
    return;
  }
  d->retries_left -= 1;
  d->next_start = d->next_start + static_cast<uint32_t>(d->retry_delay);
}

}  // namespace vhost
