// The core's periods, indices and calendar conversions around changes of summer time, at month,
// quarter and week boundaries and near both ends of the mark range, under explicit zones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"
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

// Checks the conversions between time marks, calendar periods and clock readings under fixed
// zones. Tables give exact instants for the awkward cases, and a random test compares ReduceSecond
// and Second2Ind with the C library's local calendar through RuntimeKey. Expected values are
// written in UTC while the periods follow the local clock, so a ZoneGuard must be in place before
// any conversion is called. Periods 1 to 5 are day, month, quarter, year and week, 6 and 7 are the
// accounting day and month, and larger values are lengths in seconds.
constexpr int64_t kLast = 0xFFFFFFFFll;

// The period that holds the mark is n = 0; other values of n step whole periods forward or back.
// Marks are kept in 64 bits here and narrowed at the call.
struct ReduceCase {
  const char* what;
  const char* zone;
  int64_t mark;
  int period, n;
  int64_t expect;
};

TEST(ReduceSecond, PeriodStartsTable) {
  // Example: 31 March 2024 in CET starts at 23:00 UTC the evening before, at UTC+1, but the next
  // midnight is at UTC+2, 22:00 UTC, so the two starts are 23 hours apart. Starts outside the mark
  // range are clamped: midnight of 1 January 1970 in CET would be -3600 and gives 0, and a start
  // past the last mark gives kLast.
  const ReduceCase cases[] = {
      // Days around the changes of summer time: 23 and 25 hours.
      {"spring day", kZoneCet, Utc(2024, 3, 31, 12), 1, 0, Utc(2024, 3, 30, 23)},
      {"after the spring day", kZoneCet, Utc(2024, 3, 31, 12), 1, 1, Utc(2024, 3, 31, 22)},
      {"autumn day", kZoneCet, Utc(2024, 10, 27, 12), 1, 0, Utc(2024, 10, 26, 22)},
      {"after the autumn day", kZoneCet, Utc(2024, 10, 27, 12), 1, 1, Utc(2024, 10, 27, 23)},
      {"repeated hour, summer instant", kZoneCet, Utc(2024, 10, 27, 0, 30), 1, 0, Utc(2024, 10, 26, 22)},
      {"repeated hour, winter instant", kZoneCet, Utc(2024, 10, 27, 1, 30), 1, 0, Utc(2024, 10, 26, 22)},
      {"repeated hour, next day", kZoneCet, Utc(2024, 10, 27, 1, 30), 1, 1, Utc(2024, 10, 27, 23)},
      {"week of days back over the change", kZoneCet, Utc(2024, 4, 3, 12), 1, -7, Utc(2024, 3, 26, 23)},
      {"day start is its own start", kZoneCet, Utc(2024, 3, 30, 23), 1, 0, Utc(2024, 3, 30, 23)},
      {"last second of a day", kZoneCet, Utc(2024, 3, 31, 21, 59, 59), 1, 0, Utc(2024, 3, 30, 23)},
      {"midnight skipped by the clock", kZoneMidnight, Utc(2024, 10, 20, 12), 1, 0, Utc(2024, 10, 20, 3)},
      {"no summer time", kZoneMsk, Utc(2024, 3, 31, 12), 1, 0, Utc(2024, 3, 30, 21)},
      // Months, quarters and years change with the local clock.
      {"1 April 00:30 summer time", kZoneCet, Utc(2024, 3, 31, 22, 30), 2, 0, Utc(2024, 3, 31, 22)},
      {"31 March 23:30 summer time", kZoneCet, Utc(2024, 3, 31, 21, 30), 2, 0, Utc(2024, 2, 29, 23)},
      {"next month over the change", kZoneCet, Utc(2024, 3, 15), 2, 1, Utc(2024, 3, 31, 22)},
      {"month back over a year", kZoneCet, Utc(2024, 1, 15), 2, -1, Utc(2023, 11, 30, 23)},
      {"twelve months on", kZoneCet, Utc(2024, 2, 29, 12), 2, 12, Utc(2025, 1, 31, 23)},
      {"quarter", kZoneCet, Utc(2024, 5, 15), 3, 0, Utc(2024, 3, 31, 22)},
      {"next quarter", kZoneCet, Utc(2024, 5, 15), 3, 1, Utc(2024, 6, 30, 22)},
      {"quarter back over a year", kZoneCet, Utc(2024, 2, 15), 3, -1, Utc(2023, 9, 30, 22)},
      {"year", kZoneCet, Utc(2024, 7, 1), 4, 0, Utc(2023, 12, 31, 23)},
      {"New Year's first hour", kZoneCet, Utc(2023, 12, 31, 23, 30), 4, 0, Utc(2023, 12, 31, 23)},
      {"New Year's last UTC hour", kZoneCet, Utc(2023, 12, 31, 22, 30), 4, 0, Utc(2022, 12, 31, 23)},
      {"southern year in summer time", kZoneSydney, Utc(2024, 7, 1), 4, 1, Utc(2024, 12, 31, 13)},
      // Weeks begin on Monday.
      {"Sunday of the autumn change", kZoneCet, Utc(2024, 10, 27, 12), 5, 0, Utc(2024, 10, 20, 22)},
      {"the Monday after it", kZoneCet, Utc(2024, 10, 27, 12), 5, 1, Utc(2024, 10, 27, 23)},
      {"Monday 00:00 itself", kZoneCet, Utc(2024, 10, 27, 23), 5, 0, Utc(2024, 10, 27, 23)},
      {"Sunday 23:59", kZoneNewYork, Utc(2024, 3, 11, 3, 59), 5, 0, Utc(2024, 3, 4, 5)},
      // Lengths in seconds count from 1970-01-01 00:00 UTC.
      {"half hour", kZoneCet, Utc(2024, 10, 27, 1, 17, 33), 1800, 0, Utc(2024, 10, 27, 1)},
      {"half hours back", kZoneCet, Utc(2024, 10, 27, 1, 17, 33), 1800, -2, Utc(2024, 10, 27, 0)},
      {"hour in a half-hour zone", kZoneIndia, Utc(2024, 5, 5, 10, 45), 3600, 1, Utc(2024, 5, 5, 11)},
      // Non-periodic: unchanged.
      {"period 0", kZoneCet, Utc(2024, 5, 5, 10, 45), 0, 3, Utc(2024, 5, 5, 10, 45)},
      {"negative period", kZoneCet, Utc(2024, 5, 5, 10, 45), -1, 3, Utc(2024, 5, 5, 10, 45)},
      // The ends of the mark range.
      {"day before the first mark", kZoneCet, 0, 1, 0, 0},
      {"day after the first mark", kZoneCet, 0, 1, 1, Utc(1970, 1, 1, 23)},
      {"week of the first mark", kZoneCet, 0, 5, 1, Utc(1970, 1, 4, 23)},
      {"first mark in a western zone", kZoneNewYork, 0, 1, 0, 0},
      {"day of the last mark", kZoneCet, kLast, 1, 0, Utc(2106, 2, 6, 23)},
      {"day after the last mark", kZoneCet, kLast, 1, 1, kLast},
      {"month of the last mark", kZoneMsk, kLast, 2, 0, Utc(2106, 1, 31, 21)},
      {"seconds past the last mark", kZoneMsk, kLast, 3600, 1, kLast},
      {"seconds before the first mark", kZoneMsk, 100, 3600, -1, 0},
  };
  for (const auto& c : cases) {
    // The zone changes from row to row, so the guard lives for one pass of the loop.
    ZoneGuard zone(c.zone);
    EXPECT_EQ(ReduceSecond(static_cast<uint32_t>(c.mark), c.period, c.n), c.expect)
        << c.what << ": " << testing_support::LocalText(c.mark);
  }
}

// A key of the calendar period that holds t, from the runtime's own local time.
int64_t RuntimeKey(int64_t t, int period) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm;
  localtime_r(&tt, &tm);
  // Months are counted from year 0, so January is a multiple of 12 and dividing by 3 gives a
  // number that changes exactly at quarter starts.
  const int64_t months = (tm.tm_year + 1900) * 12LL + tm.tm_mon;
  // Only the date is copied: timegm then reads it as midnight UTC and the division is exact,
  // whatever the length of the local day.
  struct tm date {};
  date.tm_year = tm.tm_year;
  date.tm_mon = tm.tm_mon;
  date.tm_mday = tm.tm_mday;
  const int64_t day = timegm(&date) / 86400;
  switch (period) {
    case 1: return day;
    case 2: return months;
    case 3: return months / 3;
    case 4: return tm.tm_year;
    // tm_wday counts from Sunday as 0, so (0 + 6) % 7 steps back six days from a Sunday and (1 +
    // 6) % 7 none from a Monday. Sunday 31 March 2024 gets the key of 25 March.
    default: return day - (tm.tm_wday + 6) % 7;  // the Monday of the week
  }
}

// For random marks in zones of both hemispheres, with and without summer time: the start of the
// period is the first instant of the runtime's local period, the next start the first instant of
// the following one, and the index moves by one between them. Beside the rule strings, real
// zones whose history has shifts of the standard offset, changes at midnight and half-hour
// summer time (when the machine has their zone data).
TEST(ReduceSecond, AgreesWithTheRuntimeLocalCalendar) {
  const char* zones[] = {kZoneCet, kZoneNewYork, kZoneSydney, kZoneMidnight, kZoneMsk, kZoneIndia,
                         "Europe/Moscow", "America/Sao_Paulo", "Australia/Lord_Howe",
                         "America/St_Johns"};
  for (const char* z : zones) {
    // Names with a slash are looked up among the machine's zone files. Without its data a zone
    // would quietly run as UTC, and passing would say nothing about it.
    if (std::strchr(z, '/') != nullptr && access((std::string("/usr/share/zoneinfo/") + z).c_str(), R_OK) != 0) {
      continue;  // no zone data for it on this machine
    }
    ZoneGuard zone(z);
    // The fixed seed, set anew for each zone, gives the same marks in every run, so a failure can
    // be repeated.
    std::mt19937 rng(17);
    // The limits keep the start and the next start inside the mark range even for years: from 1
    // December 2105 the next year starts on 1 January 2106, while marks end that February. Clamped
    // results would break the comparisons below.
    std::uniform_int_distribution<int64_t> any(Utc(1971, 1, 1), Utc(2105, 12, 1));
    for (int i = 0; i < 3000; ++i) {
      const int64_t t = any(rng);
      for (int period = 1; period <= 5; ++period) {
        const int64_t start = ReduceSecond(static_cast<uint32_t>(t), period, 0);
        const int64_t next = ReduceSecond(static_cast<uint32_t>(t), period, 1);
        const std::string where = std::string(z) + " period " + std::to_string(period) + " at " +
                                  testing_support::LocalText(t);
        ASSERT_LE(start, t) << where;
        ASSERT_GT(next, t) << where;
        // These four checks fix both boundaries to the second: the start still has t's key and the
        // second before it does not; the second before the next start has it and the next start
        // does not.
        ASSERT_EQ(RuntimeKey(start, period), RuntimeKey(t, period)) << where;
        ASSERT_NE(RuntimeKey(start - 1, period), RuntimeKey(t, period)) << where;
        ASSERT_EQ(RuntimeKey(next - 1, period), RuntimeKey(t, period)) << where;
        ASSERT_NE(RuntimeKey(next, period), RuntimeKey(t, period)) << where;
        // Two steps from t must equal one step from the next start, which catches a step that adds
        // a fixed length instead of moving on the calendar.
        ASSERT_EQ(ReduceSecond(static_cast<uint32_t>(next), period, 1),
                  ReduceSecond(static_cast<uint32_t>(t), period, 2)) << where;
        // The previous period must be the one that holds the second just before this start.
        ASSERT_EQ(ReduceSecond(static_cast<uint32_t>(t), period, -1),
                  ReduceSecond(static_cast<uint32_t>(start - 1), period, 0)) << where;
        const int index = Second2Ind(static_cast<uint32_t>(t), period);
        // The index has to be the same throughout a period and grow by exactly one at its end,
        // also where a day has 23 or 25 hours.
        ASSERT_EQ(Second2Ind(static_cast<uint32_t>(start), period), index) << where;
        ASSERT_EQ(Second2Ind(static_cast<uint32_t>(next), period), index + 1) << where;
      }
    }
  }
}

// Second2IndGmt counts periods in UTC and Second2Ind on the local clock, so the two differ on days
// when the clock changes.
TEST(Second2Ind, HoursAndDaysAroundTheChanges) {
  ZoneGuard zone(kZoneCet);
  struct Case { const char* what; int64_t day; int hours; } days[] = {
      {"spring day", Utc(2024, 3, 31, 12), 23},
      {"autumn day", Utc(2024, 10, 27, 12), 25},
      {"ordinary day", Utc(2024, 6, 12, 12), 24},
  };
  for (const auto& c : days) {
    const uint32_t start = ReduceSecond(static_cast<uint32_t>(c.day), 1, 0);
    const uint32_t next = ReduceSecond(static_cast<uint32_t>(c.day), 1, 1);
    // UTC hour indices measure the time that really passes between two local midnights.
    EXPECT_EQ(Second2IndGmt(next, 3600) - Second2IndGmt(start, 3600), c.hours) << c.what;
    EXPECT_EQ(Second2Ind(next, 1) - Second2Ind(start, 1), 1) << c.what;
    // On the local clock a day always has 24 hour indices.
    EXPECT_EQ(Second2Ind(next, 3600) - Second2Ind(start, 3600), 24) << c.what;
  }
  // The clock's hour index jumps by two over the spring change and repeats in autumn.
  EXPECT_EQ(Second2Ind(static_cast<uint32_t>(Utc(2024, 3, 31, 1)), 3600) -
                Second2Ind(static_cast<uint32_t>(Utc(2024, 3, 31, 0)), 3600), 2);
  // Both instants show 02:00 in CET: 00:00 UTC at UTC+2 and 01:00 UTC at UTC+1.
  EXPECT_EQ(Second2Ind(static_cast<uint32_t>(Utc(2024, 10, 27, 1)), 3600),
            Second2Ind(static_cast<uint32_t>(Utc(2024, 10, 27, 0)), 3600));
  // Half hours of a 25-hour day in UTC: 50.
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(2024, 10, 27, 23)), 1800) -
                Second2IndGmt(static_cast<uint32_t>(Utc(2024, 10, 26, 22)), 1800), 50);
  // Indices of calendar periods count from 1970's.
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(1970, 1, 1)), 1), 0);
  // April 1971 is 12 + 3 months after January 1970.
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(1971, 4, 1)), 2), 15);
  // The second quarter of 1971 is 4 + 1 quarters after the first of 1970.
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(1971, 4, 1)), 3), 5);
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(2024, 4, 1)), 4), 54);
  // 1 January 1970 was a Thursday, so week 0 has only four days in the mark range and week 1
  // begins on Monday the 5th.
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(1970, 1, 5)), 5), 1);  // first Monday
  EXPECT_EQ(Second2IndGmt(static_cast<uint32_t>(Utc(1970, 1, 4, 23, 59, 59)), 5), 0);
  EXPECT_EQ(Second2Ind(0, 1), 0);          // 01:00 on 1 January 1970 in CET
  // The local clock is an hour ahead: (4294967295 + 3600) / 3600 rounds down to 1193047, one more
  // than in UTC.
  EXPECT_EQ(Second2Ind(static_cast<uint32_t>(kLast), 3600), 1193047);  // 07:28 local, 2106
  // Period 0 has no periods to count, so its index is 0 for a mark well above zero.
  EXPECT_EQ(Second2Ind(12345, 0), 0);
  {
    ZoneGuard west(kZoneNewYork);
    // Local times before 1970 must round down to a negative index; rounding toward zero would put
    // this evening into day 0.
    EXPECT_EQ(Second2Ind(0, 1), -1);  // 31 December 1969 on that clock
  }
}

TEST(AccountingPeriods, BeginAtTheConfiguredHour) {
  testing_support::TempHome home;
  // A writable array, because RgGet takes a non-const buffer even when it stores.
  char hour[] = "2";
  // Size -1 stores the hour. This has to come before the conversions, whose expected starts are at
  // 02:00.
  ASSERT_EQ(RgGet("AccountingHour", hour, -1), 1);
  ZoneGuard zone(kZoneCet);
  // 00:30 UTC on 10 March is 01:30 local, before the accounting hour, so the day began at 02:00 on
  // the 9th, 01:00 UTC. On 31 March 02:00 does not exist, and the day begins at 01:00 UTC, when
  // the clock jumps to 03:00. An accounting month begins at the same hour on its first day:
  // 23:59:59 UTC on 30 April is 01:59:59 on 1 May and still belongs to April.
  const ReduceCase cases[] = {
      {"before 02:00 belongs to the day before", kZoneCet, Utc(2024, 3, 10, 0, 30), 6, 0, Utc(2024, 3, 9, 1)},
      {"next accounting day", kZoneCet, Utc(2024, 3, 10, 0, 30), 6, 1, Utc(2024, 3, 10, 1)},
      {"02:00 skipped by the spring change", kZoneCet, Utc(2024, 3, 31, 5), 6, 0, Utc(2024, 3, 31, 1)},
      {"accounting month", kZoneCet, Utc(2024, 5, 1, 0, 30), 7, 0, Utc(2024, 5, 1, 0)},
      {"last second of April's", kZoneCet, Utc(2024, 4, 30, 23, 59, 59), 7, 0, Utc(2024, 4, 1, 0)},
      {"next accounting month", kZoneCet, Utc(2024, 4, 30, 23, 59, 59), 7, 1, Utc(2024, 5, 1, 0)},
  };
  for (const auto& c : cases) {
    // The rows' zone is not applied here; the guard above covers the whole test.
    EXPECT_EQ(ReduceSecond(static_cast<uint32_t>(c.mark), c.period, c.n), c.expect) << c.what;
  }
  // 01:30 and 02:00 local fall on the same date but in neighbouring accounting days.
  EXPECT_EQ(Second2Ind(static_cast<uint32_t>(Utc(2024, 3, 10, 0, 30)), 6) + 1,
            Second2Ind(static_cast<uint32_t>(Utc(2024, 3, 10, 1)), 6));
  // The mark shares its index with the start that ReduceSecond gives for it, 02:00 on 9 March.
  EXPECT_EQ(Second2Ind(static_cast<uint32_t>(Utc(2024, 3, 10, 0, 30)), 6),
            Second2Ind(static_cast<uint32_t>(Utc(2024, 3, 9, 1)), 6));
}

TEST(SystemTime, CalendarReadingsAndMarks) {
  ZoneGuard zone(kZoneCet);
  std::mt19937 rng(23);
  std::uniform_int_distribution<int64_t> any(Utc(1970, 1, 2), kLast);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t t = static_cast<uint32_t>(any(rng));
    SYSTEMTIME st;
    ASSERT_EQ(Second2SystemTime(t, &st), 1);
    const uint32_t back = SystemTime2Second(&st);
    // The repeated hour reads back as its earlier instant.
    if (back != t) {
      // A reading that does not return to t may differ only by coming out exactly one hour early;
      // any other difference fails.
      ASSERT_EQ(back + 3600u, t) << testing_support::LocalText(t);
    }
  }
  // The third field is the weekday, with Sunday as 0. The skipped 02:30 is taken at the winter
  // offset, giving 01:30 UTC, which the clock shows as 03:30. Readings outside the mark range give
  // 0 and are not clamped as in ReduceSecond: 07:28:15 is the last mark, and one second later
  // gives 0.
  struct Case { const char* what; SYSTEMTIME st; int64_t expect; } cases[] = {
      {"repeated hour", {2024, 10, 0, 27, 2, 30, 0, 0}, Utc(2024, 10, 27, 0, 30)},
      {"skipped hour counts on", {2024, 3, 0, 31, 2, 30, 0, 0}, Utc(2024, 3, 31, 1, 30)},
      {"before the first mark", {1970, 1, 4, 1, 0, 59, 59, 0}, 0},
      {"the last mark", {2106, 2, 0, 7, 7, 28, 15, 0}, kLast},
      {"past the last mark", {2106, 2, 0, 7, 7, 28, 16, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemTime2Second(&c.st), c.expect) << c.what;
  EXPECT_EQ(SystemTime2Second(nullptr), 0u);
  // 10:00 UTC is noon in summer time, hence the half; the whole part counts days from 30 December
  // 1899, so the result follows the local clock.
  EXPECT_DOUBLE_EQ(Second2OleDate(static_cast<uint32_t>(Utc(2024, 7, 1, 10))), 45474.5);
}

}  // namespace
