// Zone rule records: derived from the machine's zone, and used to convert in both directions.
#include "common/time/tzrules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "common/time/civil_time.h"
#include "common/time/timemod.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using testing_support::kZoneCet;
using testing_support::kZoneIndia;
using testing_support::kZoneMidnight;
using testing_support::kZoneMsk;
using testing_support::kZoneNewYork;
using testing_support::kZoneSydney;
using testing_support::Utc;
using testing_support::ZoneGuard;

// Tests zone rule records, both derived from the process's zone and filled in by hand, and the
// conversions that use them. Instants and local readings travel as plain second counts, and two
// helpers turn them into SYSTEMTIME and back so that results compare as integers. Random sweeps
// take the runtime's local time as the reference, while tables hold the exact seconds around a
// change. Passing null as the record selects the zone that the guard has put in force, so the
// guard must come first.
struct RuleText {
  int month, weekday, occurrence, hour, minute;
};

// Compares one change rule of a record. Weekday 0 is Sunday, and wDay holds which such weekday of
// the month is meant, with 5 for the last.
void ExpectRule(const SYSTEMTIME& rule, const RuleText& want, const char* what) {
  EXPECT_EQ(rule.wMonth, want.month) << what;
  // Month 0 means the zone has no such change, so the remaining fields carry no meaning.
  if (want.month == 0) return;
  EXPECT_EQ(rule.wDayOfWeek, want.weekday) << what;
  EXPECT_EQ(rule.wDay, want.occurrence) << what;
  EXPECT_EQ(rule.wHour, want.hour) << what;
  EXPECT_EQ(rule.wMinute, want.minute) << what;
  // Year 0 marks a rule that recurs by weekday; a nonzero year would make wDay a day of the month.
  EXPECT_EQ(rule.wYear, 0) << what;
}

TEST(LocalZoneRule, RecordsOfZonesTable) {
  // Biases are minutes to add to local time to get UTC, so zones east of Greenwich are negative,
  // and the daylight bias comes on top. Change times are read on the clock in force just before
  // the change: the CET zone enters summer at 02:00 winter time and leaves it at 03:00 summer
  // time.
  struct Case {
    const char* zone;
    int year, bias, daylight_bias;
    RuleText daylight, standard;
  } cases[] = {
      {kZoneCet, 2024, -60, -60, {3, 0, 5, 2, 0}, {10, 0, 5, 3, 0}},
      {kZoneNewYork, 2024, 300, -60, {3, 0, 2, 2, 0}, {11, 0, 1, 2, 0}},
      {kZoneSydney, 2024, -600, -60, {10, 0, 1, 2, 0}, {4, 0, 1, 3, 0}},
      {kZoneMidnight, 2024, 180, -60, {10, 0, 3, 0, 0}, {2, 0, 3, 0, 0}},
      {kZoneMsk, 2024, -180, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {kZoneIndia, 2024, -330, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    TIME_ZONE_INFORMATION z;
    ASSERT_EQ(LocalZoneRule(c.year, &z), 1) << c.zone;
    EXPECT_EQ(z.Bias, c.bias) << c.zone;
    EXPECT_EQ(z.StandardBias, 0) << c.zone;
    EXPECT_EQ(z.DaylightBias, c.daylight_bias) << c.zone;
    ExpectRule(z.DaylightDate, c.daylight, c.zone);
    ExpectRule(z.StandardDate, c.standard, c.zone);
  }
}

// Turns a count of wall-clock seconds into a SYSTEMTIME, whose weekday field comes before the day.
// The 250 milliseconds let the callers see whether the conversions carry them through.
SYSTEMTIME Reading(int64_t wall) {
  const civil::Reading r = civil::ReadingFromWall(wall);
  return SYSTEMTIME{static_cast<uint16_t>(r.year), static_cast<uint16_t>(r.month),
                    static_cast<uint16_t>(r.weekday), static_cast<uint16_t>(r.day),
                    static_cast<uint16_t>(r.hour), static_cast<uint16_t>(r.minute),
                    static_cast<uint16_t>(r.second), 250};
}

// Reverses Reading but ignores the weekday and milliseconds, which therefore need their own
// checks.
int64_t WallOf(const SYSTEMTIME& st) {
  civil::Reading r;
  r.year = st.wYear;
  r.month = st.wMonth;
  r.day = st.wDay;
  r.hour = st.wHour;
  r.minute = st.wMinute;
  r.second = st.wSecond;
  return civil::WallFromReading(r);
}

// The machine's zone, converted by its derived rules, reads exactly as the runtime's own local
// time, in both directions; a local reading of the repeated hour converts to its first instant.
TEST(ZoneRules, MachineZoneAgreesWithTheRuntime) {
  for (const char* z : {kZoneCet, kZoneNewYork, kZoneSydney, kZoneMidnight, kZoneMsk, kZoneIndia}) {
    ZoneGuard zone(z);
    std::mt19937 rng(5);
    // The bounds keep the instants away from both ends of the mark range, so the zone offset
    // cannot carry a reading past them.
    std::uniform_int_distribution<int64_t> any(Utc(1971, 1, 1), Utc(2105, 12, 1));
    for (int i = 0; i < 4000; ++i) {
      const int64_t t = any(rng);
      int64_t wall = 0;
      // The runtime's local reading is the independent reference for the rule-based result.
      ASSERT_TRUE(civil::LocalWall(t, &wall));
      SYSTEMTIME utc = Reading(t), local{};
      ASSERT_EQ(SystemTimeToTzSpecificLocalTime2(nullptr, &utc, &local), 1) << z;
      ASSERT_EQ(WallOf(local), wall) << z << " " << testing_support::LocalText(t);
      ASSERT_EQ(local.wDayOfWeek, civil::ReadingFromWall(wall).weekday);
      ASSERT_EQ(local.wMilliseconds, 250);
      SYSTEMTIME back{};
      ASSERT_EQ(TzSpecificLocalTimeToSystemTime2(nullptr, &local, &back), 1) << z;
      int64_t first = 0;
      // The way back cannot know which pass of a repeated hour was meant, so the earlier instant
      // is the expected one, not t itself.
      ASSERT_TRUE(civil::LocalInstant(wall, civil::Fold::kEarlier, &first));
      ASSERT_EQ(WallOf(back), first) << z << " " << testing_support::LocalText(t);
    }
  }
}

// Near New Year the daylight-time reading of an instant lies in the next year before its
// standard-time reading does; neither hemisphere may take that for summer time.
TEST(ZoneRules, NewYearInBothHemispheres) {
  // At 22:44:25 UTC on 31 December the CET zone reads 23:44:25 in winter time but 00:44:25 of the
  // next year in summer time. In Sydney summer spans New Year, so at 13:30 UTC the right answer is
  // the reading already in the new year. Both the year and the order of the two changes matter to
  // the choice.
  struct Case { const char* zone; int64_t utc, local; } cases[] = {
      {kZoneCet, Utc(2058, 12, 31, 22, 44, 25), Utc(2058, 12, 31, 23, 44, 25)},
      {kZoneCet, Utc(2024, 12, 31, 23, 30), Utc(2025, 1, 1, 0, 30)},
      {kZoneSydney, Utc(2024, 12, 31, 12, 30), Utc(2024, 12, 31, 23, 30)},
      {kZoneSydney, Utc(2024, 12, 31, 13, 30), Utc(2025, 1, 1, 0, 30)},
      {kZoneNewYork, Utc(2025, 1, 1, 4, 30), Utc(2024, 12, 31, 23, 30)},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    SYSTEMTIME utc = Reading(c.utc), local{};
    ASSERT_EQ(SystemTimeToTzSpecificLocalTime2(nullptr, &utc, &local), 1);
    EXPECT_EQ(WallOf(local), c.local) << c.zone << " " << c.utc;
    SYSTEMTIME back{};
    ASSERT_EQ(TzSpecificLocalTimeToSystemTime2(nullptr, &local, &back), 1);
    EXPECT_EQ(WallOf(back), c.utc) << c.zone << " " << c.utc;
  }
}

TEST(ZoneRules, GivenRecordIndependentOfTheMachineZone) {
  // The process's zone differs from the record, so any use of it in place of the record would
  // shift the results.
  ZoneGuard zone(kZoneCet);
  TIME_ZONE_INFORMATION us{};
  us.Bias = 300;
  us.DaylightBias = -60;
  // Read as month 3, weekday 0, occurrence 2, hour 2: the second Sunday of March at 02:00.
  us.DaylightDate = SYSTEMTIME{0, 3, 0, 2, 2, 0, 0, 0};
  us.StandardDate = SYSTEMTIME{0, 11, 0, 1, 2, 0, 0, 0};
  // The rows sit one second before and exactly at each change. At 07:00 UTC the clock jumps from
  // 01:59:59 to 03:00, and at 06:00 UTC in November it falls from 01:59:59 back to 01:00.
  struct Case { int64_t utc; int64_t local; } cases[] = {
      {Utc(2024, 3, 10, 6, 59, 59), Utc(2024, 3, 10, 1, 59, 59)},
      {Utc(2024, 3, 10, 7), Utc(2024, 3, 10, 3)},
      {Utc(2024, 11, 3, 5, 59, 59), Utc(2024, 11, 3, 1, 59, 59)},
      {Utc(2024, 11, 3, 6), Utc(2024, 11, 3, 1)},
      {Utc(2024, 1, 15, 12), Utc(2024, 1, 15, 7)},
  };
  for (const auto& c : cases) {
    SYSTEMTIME utc = Reading(c.utc), local{};
    ASSERT_EQ(SystemTimeToTzSpecificLocalTime2(&us, &utc, &local), 1);
    EXPECT_EQ(WallOf(local), c.local) << c.utc;
  }
  // Fixed dates: summer from 1 April 02:00 to 1 October 03:00 of any year.
  TIME_ZONE_INFORMATION fixed = us;
  // The nonzero year only selects the fixed-date form; the rule is applied below to 2030.
  fixed.DaylightDate = SYSTEMTIME{1, 4, 0, 1, 2, 0, 0, 0};
  fixed.StandardDate = SYSTEMTIME{1, 10, 0, 1, 3, 0, 0, 0};
  // Still winter time, so 300 minutes are added: 01:59:59 becomes 06:59:59 UTC.
  SYSTEMTIME local = Reading(Utc(2030, 4, 1, 1, 59, 59)), utc{};
  ASSERT_EQ(TzSpecificLocalTimeToSystemTime2(&fixed, &local, &utc), 1);
  EXPECT_EQ(WallOf(utc), Utc(2030, 4, 1, 6, 59, 59));
  // This is the first skipped reading. It counts as summer time with 240 minutes added, so its UTC
  // result is nearly an hour earlier than that of the reading one second before.
  local = Reading(Utc(2030, 4, 1, 2));
  ASSERT_EQ(TzSpecificLocalTimeToSystemTime2(&fixed, &local, &utc), 1);
  EXPECT_EQ(WallOf(utc), Utc(2030, 4, 1, 6));
}

TEST(ZoneRules, RefusedRecordsAndReadings) {
  TIME_ZONE_INFORMATION good{};
  good.Bias = -60;
  good.DaylightBias = -60;
  good.DaylightDate = SYSTEMTIME{0, 3, 0, 5, 2, 0, 0, 0};
  good.StandardDate = SYSTEMTIME{0, 10, 0, 5, 3, 0, 0, 0};
  TIME_ZONE_INFORMATION no_standard = good, bad_occurrence = good, bad_daylight = good;
  // A summer rule is only usable with its counterpart; a daylight date without a standard date is
  // refused.
  no_standard.StandardDate.wMonth = 0;
  // Occurrences run from 1 to 5, so 6 here and 0 below lie just outside on either side.
  bad_occurrence.StandardDate.wDay = 6;
  bad_daylight.DaylightDate.wDay = 0;
  SYSTEMTIME in = Reading(Utc(2024, 6, 1)), out{};
  for (const TIME_ZONE_INFORMATION* z : {&no_standard, &bad_occurrence, &bad_daylight}) {
    // Clearing errno each time keeps the value of an earlier refusal from passing for a new one.
    errno = 0;
    EXPECT_EQ(SystemTimeToTzSpecificLocalTime2(z, &in, &out), 0);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(TzSpecificLocalTimeToSystemTime2(z, &in, &out), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  // Each row breaks one limit: month 13, 29 February in a common year, hour 24 and millisecond
  // 1000. The third field is the weekday, not the day.
  SYSTEMTIME bad_readings[] = {{2024, 13, 0, 1, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0},
                               {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& r : bad_readings) {
    errno = 0;
    EXPECT_EQ(SystemTimeToTzSpecificLocalTime2(&good, &r, &out), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  // A zone without a summer rule needs nothing else.
  TIME_ZONE_INFORMATION plain{};
  plain.Bias = -180;
  ASSERT_EQ(SystemTimeToTzSpecificLocalTime2(&plain, &in, &out), 1);
  EXPECT_EQ(WallOf(out), Utc(2024, 6, 1, 3));
}

TEST(IsDaylightChanging, DaysOfChangeTable) {
  // The answer covers the whole local day of a change, from its midnight to 23:59, and not just
  // the hours around it. The instants are UTC, so the local day can start on the UTC date before.
  struct Case { const char* zone; int64_t t; int expect; } cases[] = {
      {kZoneCet, Utc(2024, 3, 30, 23), 1},       // 00:00 on the day of the spring change
      {kZoneCet, Utc(2024, 3, 31, 21, 59), 1},   // 23:59 of that day
      {kZoneCet, Utc(2024, 3, 30, 22, 59), 0},   // 23:59 the day before
      {kZoneCet, Utc(2024, 10, 27, 12), 1},
      {kZoneCet, Utc(2024, 10, 20, 12), 0},
      {kZoneNewYork, Utc(2024, 3, 10, 12), 1},
      {kZoneNewYork, Utc(2024, 11, 3, 12), 1},
      {kZoneSydney, Utc(2024, 10, 6, 2), 1},
      {kZoneSydney, Utc(2024, 4, 7, 2), 1},
      {kZoneMsk, Utc(2024, 3, 31, 12), 0},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(IsDaylightChanging(static_cast<time_t>(c.t)), c.expect)
        << c.zone << " " << testing_support::LocalText(c.t);
  }
}

// Over three years, exactly the days that are not 24 hours long are days of change.
TEST(IsDaylightChanging, MatchesTheDaysOfOtherLength) {
  for (const char* z : {kZoneCet, kZoneSydney, kZoneMsk}) {
    ZoneGuard zone(z);
    int changes = 0;
    for (int64_t day = civil::DaysFromCivil(2023, 1, 1); day < civil::DaysFromCivil(2026, 1, 1); ++day) {
      int64_t start = 0, end = 0;
      // The day's length is taken from the instants of two successive local midnights, which gives
      // 23 or 25 hours on a day of change in these zones.
      civil::LocalInstant(day * civil::kDay, civil::Fold::kEarlier, &start);
      civil::LocalInstant((day + 1) * civil::kDay, civil::Fold::kEarlier, &end);
      const int expect = end - start != civil::kDay ? 1 : 0;
      changes += expect;
      // Twelve hours after midnight is inside the same local day whether it has 23, 24 or 25
      // hours.
      ASSERT_EQ(IsDaylightChanging(static_cast<time_t>(start + 12 * 3600)), expect)
          << z << " " << testing_support::LocalText(start);
    }
    // Two changes a year over three years make 6, which also shows that the loop really met days
    // of change.
    EXPECT_EQ(changes, z == kZoneMsk ? 0 : 6) << z;
  }
}

}  // namespace

// How often the local clock shows a reading, and the end of the hour it repeats in autumn, by
// the zone's rules: any year, either hemisphere, a zone that changes at 02:00 local winter time
// or at midnight, and zones without summer time.
TEST(ZoneRules, RepeatedAndSkippedReadings) {
  // The wall readings are written with Utc() only to count their seconds as if the clock were UTC;
  // they are not instants. A reading has 0 instants when spring skips it and 2 when autumn repeats
  // it. The repeated hour ends at the first reading after its second pass, 03:00 in the CET zone.
  // Where the clock goes back at midnight, the repeated hour is 23:00 to 23:59 and ends at 00:00
  // of the next date.
  struct Case {
    const char* zone;
    int64_t wall;   // the local reading
    int readings;   // instants the clock shows it at
    bool ends_repeated_hour;
  } cases[] = {
      {kZoneCet, Utc(2024, 10, 27, 1, 59, 59), 1, false},
      {kZoneCet, Utc(2024, 10, 27, 2), 2, false},
      {kZoneCet, Utc(2024, 10, 27, 2, 59, 59), 2, false},
      {kZoneCet, Utc(2024, 10, 27, 3), 1, true},
      {kZoneCet, Utc(2024, 10, 27, 4), 1, false},
      {kZoneCet, Utc(2014, 10, 26, 3), 1, true},
      {kZoneCet, Utc(2016, 10, 30, 3), 1, true},
      {kZoneCet, Utc(2031, 10, 26, 3), 1, true},
      {kZoneCet, Utc(2024, 10, 20, 3), 1, false},  // a Sunday, but no change
      {kZoneCet, Utc(2024, 3, 31, 2, 30), 0, false},
      {kZoneCet, Utc(2024, 3, 31, 3), 1, false},
      {kZoneMsk, Utc(2024, 10, 27, 3), 1, false},
      {kZoneIndia, Utc(2024, 10, 27, 3), 1, false},
      {kZoneSydney, Utc(2024, 4, 7, 2, 30), 2, false},
      {kZoneSydney, Utc(2024, 4, 7, 3), 1, true},
      {kZoneSydney, Utc(2024, 10, 6, 3), 1, false},
      {kZoneNewYork, Utc(2024, 11, 3, 1, 30), 2, false},
      {kZoneNewYork, Utc(2024, 11, 3, 2), 1, true},
      {kZoneMidnight, Utc(2024, 2, 18, 0), 1, true},  // 00:00 goes back to 23:00
      {kZoneMidnight, Utc(2024, 10, 20, 0, 30), 0, false},
  };
  for (const Case& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(civil::LocalReadings(c.wall), c.readings) << c.zone << " " << civil::ReadingFromWall(c.wall).day;
    // A skipped or repeated reading names no single instant, so the end-of-hour question is put
    // only to unique ones.
    if (c.readings != 1) continue;
    int64_t t = 0;
    // Exactly one instant matches here, so the choice of fold does not affect the result.
    ASSERT_TRUE(civil::LocalInstant(c.wall, civil::Fold::kEarlier, &t));
    EXPECT_EQ(civil::EndsRepeatedHour(t), c.ends_repeated_hour) << c.zone << " " << testing_support::LocalText(t);
  }
}
