// Conversions between UTC and a zone's local time computed from the zone's transition rules, the
// way the zone records of the operator programs' platform describe a zone: a bias, and a rule for
// the change to summer time and one for the change back. The machine's own zone is turned into
// such a record for a given year from the runtime's zone data (LocalZoneRule).
#pragma once

#include <cstdint>
#include <ctime>

#include "common/time/timemod.h"

namespace vcommon {

// A transition rule is a SYSTEMTIME: wMonth (0: no such transition), wDayOfWeek (0 = Sunday),
// wDay the occurrence of that weekday in the month (1..5, 5 = the last), wHour and wMinute of
// the local clock before the change. When the standard rule has a wYear other than 0, both rules
// are fixed dates and wDay is the day of the month.
struct TIME_ZONE_INFORMATION {
  int32_t Bias;             // minutes: UTC = local + Bias (+ the bias of the season)
  SYSTEMTIME StandardDate;  // change to standard time
  int32_t StandardBias;
  SYSTEMTIME DaylightDate;  // change to summer time
  int32_t DaylightBias;
};

// The machine's zone in the year `year` as a rule record, found from the runtime's zone data:
// the year's changes of summer time, each as month, weekday, occurrence (5 when fewer than 7 days
// of the month follow it) and local time before the change. A year without summer time gets
// month 0 in both rules. 1 on success, 0 when the runtime cannot convert times of that year.
int LocalZoneRule(int year, TIME_ZONE_INFORMATION* zone);

// UTC -> local time and back by the zone's rules (NULL zone: the machine's zone, by
// LocalZoneRule for the reading's year). The day of week of the result is computed and the
// milliseconds carried over. 1 on success; 0 with errno EINVAL for a reading outside the
// calendar, a zone with a summer-time rule but no standard-time rule, or relative rules whose
// occurrence lies outside 1..5.
int SystemTimeToTzSpecificLocalTime2(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     SYSTEMTIME* local);
int TzSpecificLocalTimeToSystemTime2(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     SYSTEMTIME* utc);

// 1 when the local date of t is a day on which the machine's zone changes to or from summer time
// by its rules of that year: month, weekday and week of the month ((day - 1) / 7 + 1, 5 when
// fewer than 7 days of the month remain) equal one of the rules; else 0.
int IsDaylightChanging(time_t t);

}  // namespace vcommon
