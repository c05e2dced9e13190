// Marks from readings, text, ticks and the local clock's steps, under explicit zones.
#include "common/time/timemod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "common/time/dtvalue.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using testing_support::kZoneCet;
using testing_support::kZoneMidnight;
using testing_support::kZoneMsk;
using testing_support::kZoneSydney;
using testing_support::Utc;
using testing_support::ZoneGuard;

// Tests conversions between marks, which are unsigned 32-bit UTC seconds, and local or UTC
// readings, texts and calendar values. Tables give a zone, an input and the expected instant, and
// random sweeps use the runtime's own conversions as the reference. A zone guard has to be in
// force before each local conversion, because the results depend on the process's zone. Zero
// serves both as the first mark and as the answer for a reading that has no mark, so the tables
// approach both ends of the range closely.
struct ReadingCase {
  const char* what;
  const char* zone;
  int year, month, day, hour, minute, second;
  int64_t expect;
};

TEST(MakeSec, ReadingsTable) {
  // The two-digit year is widened before the month carries: 69 becomes 2069 and month 13 then
  // gives January 2070, where carrying first would make 70, read as 1970. The skipped 02:30 is
  // taken at the winter offset, 01:30 UTC, which the clock shows as 03:30. Midnight of 1970-01-01
  // in this zone is an hour before the first mark and so gives 0.
  const ReadingCase cases[] = {
      {"two-digit year, month 13", kZoneCet, 12, 13, 1, 0, 0, 0, Utc(2012, 12, 31, 23)},
      {"year counted from 1900", kZoneCet, 112, 1, 1, 0, 0, 0, Utc(2011, 12, 31, 23)},
      {"month 13 carries after 69 becomes 2069", kZoneCet, 69, 13, 1, 0, 0, 0, Utc(2069, 12, 31, 23)},
      {"full year", kZoneCet, 2024, 7, 1, 12, 0, 0, Utc(2024, 7, 1, 10)},
      {"day overflow is normalised", kZoneCet, 2024, 1, 32, 0, 0, 0, Utc(2024, 1, 31, 23)},
      {"skipped spring reading counts on", kZoneCet, 2024, 3, 31, 2, 30, 0, Utc(2024, 3, 31, 1, 30)},
      {"before the first mark", kZoneCet, 1970, 1, 1, 0, 0, 0, 0},
      {"just after the first mark", kZoneCet, 1970, 1, 1, 1, 0, 1, 1},
      {"the last mark", kZoneMsk, 2106, 2, 7, 9, 28, 15, 0xFFFFFFFFll},
      {"past the last mark", kZoneMsk, 2106, 2, 7, 9, 28, 16, 0},
      {"beyond 2038", kZoneMsk, 2040, 1, 1, 3, 0, 0, Utc(2040, 1, 1)},
  };
  for (const auto& c : cases) {
    // The guard is made inside the loop so that each row runs under its own zone.
    ZoneGuard zone(c.zone);
    EXPECT_EQ(MakeSec(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expect) << c.what;
  }
}

TEST(MakeSec, SummerFlagPicksTheInstantOfTheRepeatedHour) {
  ZoneGuard zone(kZoneCet);
  // The clock shows 02:30 twice that night: with the flag it is UTC+2, without it UTC+1, one hour
  // later.
  EXPECT_EQ(MakeSec2(2024, 10, 27, 2, 30, 0, 1), Utc(2024, 10, 27, 0, 30));
  EXPECT_EQ(MakeSec2(2024, 10, 27, 2, 30, 0, 0), Utc(2024, 10, 27, 1, 30));
  // A flag of -1 leaves the choice to the runtime's rules, as MakeSec does.
  EXPECT_EQ(MakeSec2(2024, 7, 1, 12, 0, 0, -1), MakeSec(2024, 7, 1, 12, 0, 0));
}

TEST(MakeSecGMT, ReadingsTable) {
  // Months carry here only up to a limit: 14 is February of the next year, but 0 and 25 are
  // refused with 0. Years below 100 and years counted from 1900 name the same year, 24 and 124
  // both being 2024.
  const ReadingCase cases[] = {
      {"epoch", nullptr, 1970, 1, 1, 0, 0, 0, 0},
      {"epoch from 1900", nullptr, 70, 1, 1, 0, 0, 0, 0},
      {"two digits", nullptr, 24, 3, 15, 12, 30, 0, Utc(2024, 3, 15, 12, 30)},
      {"from 1900", nullptr, 124, 3, 15, 12, 30, 0, Utc(2024, 3, 15, 12, 30)},
      {"month 14", nullptr, 2023, 14, 1, 0, 0, 0, Utc(2024, 2, 1)},
      {"leap day", nullptr, 2024, 2, 29, 0, 0, 0, Utc(2024, 2, 29)},
      {"end of the table's years", nullptr, 2049, 12, 31, 23, 59, 59, Utc(2049, 12, 31, 23, 59, 59)},
      {"2100 is no leap year", nullptr, 2100, 3, 1, 0, 0, 0, Utc(2100, 3, 1)},
      {"last mark", nullptr, 2106, 2, 7, 6, 28, 15, 0xFFFFFFFFll},
      {"past the last mark", nullptr, 2106, 2, 7, 6, 28, 16, 0},
      {"month 0", nullptr, 2024, 0, 1, 0, 0, 0, 0},
      {"month 25", nullptr, 2024, 25, 1, 0, 0, 0, 0},
      {"before 1970", nullptr, 1969, 12, 31, 0, 0, 0, 0},
  };
  ZoneGuard zone(kZoneCet);  // UTC readings do not depend on the zone
  for (const auto& c : cases) {
    EXPECT_EQ(MakeSecGMT(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expect) << c.what;
  }
}

TEST(MakeSecGMT, AgreesWithTheRuntimeOnRandomReadings) {
  std::mt19937 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Draws from the full mark range, including instants past 2038 that a signed 32-bit count
    // could not hold.
    const int64_t t = std::uniform_int_distribution<int64_t>(0, 0xFFFFFFFFll)(rng);
    const time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    ASSERT_EQ(MakeSecGMT(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec),
              t);
  }
}

TEST(FormatTime, TextsAndTheNoneCases) {
  ZoneGuard zone(kZoneCet);
  char out[kFormatTimeSize];
  // For local text mark 0 is a real time, 01:00 at UTC+1. The result is the text length without
  // the terminator.
  EXPECT_EQ(FormatTime(out, "%Y-%m-%d %H:%M:%S", 0), 19);
  EXPECT_STREQ(out, "1970-01-01 01:00:00");
  EXPECT_EQ(FormatTime(out, "%H:%M %Z", Utc(2024, 7, 1, 10)), 10);
  EXPECT_STREQ(out, "12:00 CEST");
  EXPECT_EQ(FormatTime(out, "%H", -1), 6);
  EXPECT_STREQ(out, "(none)");
  // Unlike FormatTime, the UTC form treats mark 0 as no time.
  EXPECT_EQ(FormatTimeGMT(out, "%Y", 0), 6);
  EXPECT_STREQ(out, "(none)");
  EXPECT_EQ(FormatTimeGMT(out, "%Y-%m-%d %H:%M:%S", 0xFFFFFFFFll), 19);
  EXPECT_STREQ(out, "2106-02-07 06:28:15");
  EXPECT_EQ(FormatTimeGMT(out, "%Y", -5), 6);
  EXPECT_STREQ(out, "(none)");
}

TEST(FormatTime, TheLocaleDateAndTimeHaveOneFixedForm) {
  ZoneGuard zone(kZoneMsk);
  char out[kFormatTimeSize];
  struct {
    const char* format;
    const char* text;
  } const cases[] = {
      {"%x %X", "05.03.2009 13:04:05"},
      {"Time: %X", "Time: 13:04:05"},
      {"%%x %%X %d/%m", "%x %X 05/03"},
  };
  for (const auto& c : cases) {
    FormatTime(out, c.format, Utc(2009, 3, 5, 10, 4, 5));
    EXPECT_STREQ(out, c.text) << c.format;
  }
  FormatTimeGMT(out, "%x %X", Utc(2009, 3, 5, 10, 4, 5));
  EXPECT_STREQ(out, "05.03.2009 10:04:05");
}

TEST(FormatTime, ATextLongerThanTheBufferIsRefusedWithoutOverrun) {
  ZoneGuard zone(kZoneCet);
  // The outputs sit at the end of guarded buffers; a write past the limit shows in the guard.
  std::string long_format(40, 'x');
  long_format += "%Y";  // 44 characters of text; doubled they pass 64
  // Each half gives 40 + 4 characters, so the doubled text is 88.
  std::string doubled = long_format + long_format;
  // The 16 extra bytes stay '#' unless a formatter writes past its limit.
  char buffer[kFormatTimeSize + 16];
  std::memset(buffer, '#', sizeof buffer);
  // The small limit refuses the text with length 0 and an empty string, not a truncated text.
  EXPECT_EQ(_FormatTimeGMT(buffer, doubled.c_str(), 1000), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(buffer[kXmlFormatTimeSize], '#');
  std::memset(buffer, '#', sizeof buffer);
  // The same format fits the larger limit of this function, so the full 88 characters come out.
  EXPECT_EQ(FormatTimeGMT(buffer, doubled.c_str(), 1000), 88);
  std::string four = doubled + doubled;  // 176 characters
  EXPECT_EQ(FormatTime(buffer, four.c_str(), 1000), 0);
  EXPECT_EQ(buffer[kFormatTimeSize], '#');
}

TEST(CheckTick, CountsElapsedMillisecondsAcrossAWrap) {
  const uint32_t start = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The upper bound below is far above 30 ms because a busy machine may wake the thread late.
  EXPECT_GE(CheckTick(start), 30u);
  EXPECT_LT(CheckTick(start), 10000u);
  // A tick count taken "before a wrap" (just below 2^32 relative to now) still gives a small
  // elapsed time, and a count ahead of now gives a huge unsigned one.
  EXPECT_LT(CheckTick(TickCount() - 5), 1000u);
  // Now minus a count 1000 ahead wraps to 2^32 - 1000, or a little more if time passes between the
  // calls.
  EXPECT_GT(CheckTick(TickCount() + 1000), 0xFFFF0000u);
  // CheckTick_ measures the distance either way.
  EXPECT_GE(CheckTick_(TickCount() + 1000), 900u);
  // The target lies ahead, so time passing between the two calls can only shorten the distance
  // below 1000; the 900 above leaves room for that.
  EXPECT_LE(CheckTick_(TickCount() + 1000), 1000u);
}

// The expected step is 1 during the hour after the clock went back, -1 during the hour after it
// went forward and 0 otherwise. The half-hour change forward gives -100 instead.
struct ShiftCase {
  const char* what;
  const char* zone;
  int64_t t;
  int expect;
};

TEST(CheckShift, StepsOfTheLocalClock) {
  // The step is reported for one hour from the change: at 01:59:59 UTC on 27 October the result is
  // still 1, and at 02:00 it is 0. The half-hour zone changes at 15:30 UTC, so its row lies thirty
  // minutes after the step.
  const ShiftCase cases[] = {
      {"first instant after the autumn change", kZoneCet, Utc(2024, 10, 27, 1), 1},
      {"last second of the repeated hour", kZoneCet, Utc(2024, 10, 27, 1, 59, 59), 1},
      {"hour after the repeated one", kZoneCet, Utc(2024, 10, 27, 2), 0},
      {"first instant after the spring change", kZoneCet, Utc(2024, 3, 31, 1), -1},
      {"the hour after it", kZoneCet, Utc(2024, 3, 31, 2), 0},
      {"ordinary hour", kZoneCet, Utc(2024, 6, 12, 15, 7), 0},
      {"no summer time", kZoneMsk, Utc(2024, 10, 27, 1), 0},
      {"southern autumn", kZoneSydney, Utc(2024, 4, 6, 16), 1},
      {"half-hour change", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", Utc(2024, 10, 5, 16), -100},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(CheckShift(static_cast<time_t>(c.t)), c.expect) << c.what;
  }
}

TEST(Is2SummerDay, OnlyShortDaysGiveTheHourOfTheChange) {
  // Only a day shortened by the spring change gives an hour, the first one skipped: 2 for the CET
  // zone and 0 where the clock jumps at midnight. The long autumn day gives -1 like an ordinary
  // one.
  struct Case { const char* zone; int day, month, year, expect; } cases[] = {
      {kZoneCet, 31, 3, 2024, 2},  {kZoneCet, 31, 3, 24, 2},     {kZoneCet, 30, 3, 2024, -1},
      {kZoneCet, 27, 10, 2024, -1}, {kZoneMsk, 31, 3, 2024, -1}, {kZoneMidnight, 20, 10, 2024, 0},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(Is2SummerDay(c.day, c.month, c.year), c.expect) << c.zone << " " << c.day << "."
                                                               << c.month << "." << c.year;
  }
}

TEST(ToLocal, RoundTripsEveryInstantOutsideTheRepeatedHour) {
  for (const char* z : {kZoneCet, kZoneMsk, kZoneSydney}) {
    ZoneGuard zone(z);
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
      // The upper bound leaves a day before 2038, so the eastern zones also stay within the valid
      // calendar values.
      const int64_t t = std::uniform_int_distribution<int64_t>(0, Utc(2037, 12, 31))(rng);
      const DTValue v = ToLocal(static_cast<time_t>(t));
      ASSERT_TRUE(DTValid(v)) << z << " " << t;
      // The value is the local reading itself.
      const time_t tt = static_cast<time_t>(t);
      struct tm tm;
      localtime_r(&tt, &tm);
      ASSERT_EQ(v, DTDef(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                         tm.tm_sec));
      // A calendar value carries no summer flag, so readings shown twice cannot be reversed with
      // certainty. The first check catches the second pass, and the check an hour ahead catches
      // the first pass.
      const bool repeated = CheckShift(tt) == 1 || CheckShift(tt + 3600) == 1;
      if (!repeated) {
        ASSERT_EQ(ToGrinv(v), t) << z << " " << testing_support::LocalText(t);
      }
    }
  }
}

TEST(ToLocal, EdgesOfTheValueRange) {
  ZoneGuard zone(kZoneCet);
  int day = 0, month = 0, year = 0;
  DT2Date(ToLocal(static_cast<time_t>(Utc(2030, 6, 1))), &day, &month, &year);
  EXPECT_EQ(year, 2030);
  // At UTC+1 this is 23:59:59 on the last valid day; one second later the local year is 2038 and
  // the value invalid, although UTC is still in 2037.
  EXPECT_EQ(ToLocal(static_cast<time_t>(Utc(2037, 12, 31, 22, 59, 59))), DT_END - 1);
  EXPECT_EQ(ToLocal(static_cast<time_t>(Utc(2037, 12, 31, 23))), DT_INVALID);
  EXPECT_EQ(ToLocal(-1), DT_INVALID);
  EXPECT_EQ(ToGrinv(DT_INVALID), 0u);
  // A reading of the repeated hour reads back as one of its two instants (the runtime chooses).
  const mrk back = ToGrinv(ToLocal(static_cast<time_t>(Utc(2024, 10, 27, 0, 30))));
  EXPECT_TRUE(back == Utc(2024, 10, 27, 0, 30) || back == Utc(2024, 10, 27, 1, 30)) << back;
}

TEST(StdDiff, HoursAndQuartersTowardZero) {
  EXPECT_EQ(std_diff(0, 7199), 1);
  EXPECT_EQ(std_diff(7199, 0), -1);
  // 4294967295 / 3600 is 1193046.4, so the whole mark range must be subtracted without overflow.
  EXPECT_EQ(std_diff(0, 0xFFFFFFFFll), 1193046);
  // The unit here is 900 seconds: 1799 seconds hold one full quarter, and 1800 seconds backwards
  // are exactly -2.
  EXPECT_EQ(vstd_diff(0, 1799), 1);
  EXPECT_EQ(vstd_diff(1800, 0), -2);
}

}  // namespace
