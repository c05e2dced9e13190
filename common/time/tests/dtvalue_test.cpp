// The DTValue calendar: its range, carries and parts, checked against the runtime's UTC
// calendar (gmtime_r reads the same proleptic Gregorian calendar without a zone).
#include "common/time/dtvalue.h"

#include <gtest/gtest.h>

#include <random>

using namespace vcommon;

namespace {

// Exercises a calendar held as signed 32-bit seconds from 1970-01-01 without a zone, valid from
// 1902 through 2037. Table tests fix the carries, the range limits and the results for invalid
// input, and a random sweep compares the split into parts with gmtime_r and then rebuilds the
// value. Functions that change a value through a pointer also return it, so those tests check
// both. The step functions at the end work on separate day, month and year integers instead.
TEST(DTDefDate, CarriesAndRange) {
  // Out-of-range days and months carry instead of being refused, and the range applies to the
  // carried date. Month 0 is the December before, so month -13 of 2025 is November 2023.
  struct Case { const char* what; int day, month, year; DTValue expect; } cases[] = {
      {"the epoch", 1, 1, 1970, 0},
      {"month 13", 1, 13, 2025, DTDefDate(1, 1, 2026)},
      {"month 0", 1, 0, 2025, DTDefDate(1, 12, 2024)},
      {"month -13", 1, -13, 2025, DTDefDate(1, 11, 2023)},
      {"day past the month", 32, 1, 2024, DTDefDate(1, 2, 2024)},
      {"29 February of a common year", 29, 2, 2023, DTDefDate(1, 3, 2023)},
      {"first valid day", 1, 1, 1902, DT_FIRST},
      {"last valid day", 31, 12, 2037, DT_END - 86400},
      {"2038", 1, 1, 2038, DT_INVALID},
      {"1901", 31, 12, 1901, DT_INVALID},
      {"month carried into 2038", 1, 13, 2037, DT_INVALID},
      {"day run on into 2038", 32, 12, 2037, DT_INVALID},
      {"month carried back into 1901", 1, 0, 1902, DT_INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(DTDefDate(c.day, c.month, c.year), c.expect) << c.what;
}

TEST(DTValue, ValidityAndDayNumbers) {
  EXPECT_TRUE(DTValid(DT_FIRST));
  EXPECT_FALSE(DTValid(DT_FIRST - 1));
  EXPECT_TRUE(DTValid(DT_END - 1));
  // The range is half open: DT_END is the first second of 2038 and already invalid.
  EXPECT_FALSE(DTValid(DT_END));
  EXPECT_FALSE(DTValid(INT32_MAX));
  EXPECT_FALSE(DTValid(DT_INVALID));
  // Days before 1970 round down, not toward zero: second -1 belongs to day -1, as does -86400, its
  // midnight.
  EXPECT_EQ(DT2Days(-1), -1);
  EXPECT_EQ(DT2Days(-86400), -1);
  EXPECT_EQ(DT2Days(-86401), -2);
  EXPECT_EQ(DT2Days(DT_INVALID), DT_INVALID);
  // 1902-01-01 lies 68 years before the epoch: 68 * 365 + 17 leap days = 24837.
  EXPECT_EQ(DTDefDays(-24837), DT_FIRST);
  EXPECT_EQ(DTDefDays(-24838), DT_INVALID);
  EXPECT_EQ(DTDefDays(24836), DT_END - 86400);
  EXPECT_EQ(DTDefDays(24837), DT_INVALID);
  EXPECT_EQ(DTGetDate(-1), -86400);
  // The date and time parts add up to the value, -86400 + 86399 = -1, so the time part stays
  // non-negative before 1970 too.
  EXPECT_EQ(DTGetTime(-1), 86399);
  EXPECT_EQ(DTGetTime(DT_INVALID), DT_INVALID);
}

TEST(DTValue, DateAndTimeAgreeWithTheRuntimeCalendar) {
  std::mt19937 rng(3);
  for (int i = 0; i < 50000; ++i) {
    // The draw covers the whole valid range, so about half the values lie before 1970.
    const DTValue v = std::uniform_int_distribution<int32_t>(DT_FIRST, DT_END - 1)(rng);
    const time_t t = v;
    struct tm tm;
    gmtime_r(&t, &tm);
    int d, mo, y, h, mi, s, hu;
    ASSERT_EQ(DT2DateAndTime(v, &d, &mo, &y, &h, &mi, &s, &hu), 1);
    ASSERT_EQ(y, tm.tm_year + 1900) << v;
    ASSERT_EQ(mo, tm.tm_mon + 1) << v;
    ASSERT_EQ(d, tm.tm_mday) << v;
    ASSERT_EQ(h * 3600 + mi * 60 + s, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << v;
    // The last part is hundredths of an hour, 36 seconds each, derived from the minutes and
    // seconds and not additional to them.
    ASSERT_EQ(hu, (tm.tm_min * 60 + tm.tm_sec) / 36);
    // Rebuilding leaves out the hundredths, since minutes and seconds already hold that time.
    ASSERT_EQ(DTDef(d, mo, y, h, mi, s), v);
    // Tm2DayOfWeek takes an unsigned count, so a value before 1970 would wrap to a date far in the
    // future.
    if (v >= 0) {
      ASSERT_EQ(Tm2DayOfWeek(static_cast<uint32_t>(v)), tm.tm_wday) << v;
    }
  }
  // Nines are planted so that the zeros written for an invalid value can be seen.
  int d = 9, mo = 9, y = 9;
  EXPECT_EQ(DT2Date(DT_INVALID, &d, &mo, &y), 0);
  EXPECT_EQ(d + mo + y, 0);
}

TEST(DTValue, MonthLengthsLeapYearsAndTwoDigitYears) {
  // The month is carried into the year before the leap rule is applied, so months outside 1..12
  // give the length of the month they name.
  EXPECT_EQ(DTMonthLen(14, 2023), 29);  // February 2024
  EXPECT_EQ(DTMonthLen(2, 1900), 28);
  EXPECT_EQ(DTMonthLen(2, 2000), 29);
  EXPECT_EQ(DTMonthLen(0, 2024), 31);   // December 2023
  EXPECT_EQ(DTMonthLen(-10, 2024), 28);  // February 2023
  EXPECT_EQ(DTIsLeapYear(1900), 0);
  EXPECT_EQ(DTIsLeapYear(2000), 1);
  // Counts leap years from year 1: 1970 / 4 = 492, less 19 centuries, plus 4 multiples of 400, is
  // 477.
  EXPECT_EQ(numleapyears(1970), 477);
  EXPECT_EQ(numleapyears(2001), 485);
  // Two-digit years turn over between 19 and 20: 19 is 2019 but 20 is 1920. 119 counts from 1900,
  // and a full year passes unchanged.
  const int yy[][2] = {{0, 2000}, {19, 2019}, {20, 1920}, {99, 1999}, {2005, 2005}, {119, 2019}};
  for (const auto& c : yy) EXPECT_EQ(DTyy2yyyy(c[0]), c[1]) << c[0];
}

TEST(DTValue, PartsOfTheTime) {
  const DTValue v = DTDef(15, 6, 2024, 10, 59, 59);
  int h, mi, s, hu;
  DT2Time(v, &h, &mi, &s, &hu);
  // 59:59 is 3599 seconds, and 3599 / 36 truncates to 99, so the part stays below 100.
  EXPECT_EQ(hu, 99);
  DT2Time(DTDef(15, 6, 2024, 10, 0, 35), &h, &mi, &s, &hu);
  EXPECT_EQ(hu, 0);
  DT2Time(DTDef(15, 6, 2024, 10, 0, 36), &h, &mi, &s, &hu);
  EXPECT_EQ(hu, 1);
  // The index in this array is the part number that DT2Part takes, and DTDefPart uses the same
  // numbering.
  const int parts[] = {2024, 6, 15, 10, 59, 59, 99};
  for (int part = 0; part < 7; ++part) EXPECT_EQ(DT2Part(v, part), parts[part]) << part;
  EXPECT_EQ(DT2Part(v, 7), 0);
  EXPECT_EQ(DT2Part(DT_INVALID, 0), 0);
}

TEST(DTInc, AddsToPartsAndCarries) {
  // The month is added first and the day then runs on: 31 January plus a month is 31 February,
  // which is 3 March in 2023 and 2 March in 2024. In the last row 2024 years are added because the
  // parts of an invalid value read as zeros, which could otherwise add up to a date in range.
  struct Case {
    const char* what;
    DTValue from;
    int days, months, years, hours, minutes, seconds, hundredths;
    DTValue expect;
  } cases[] = {
      {"31 January + 1 month runs on", DTDef(31, 1, 2023, 8, 0, 0), 0, 1, 0, 0, 0, 0, 0,
       DTDef(3, 3, 2023, 8, 0, 0)},
      {"the same in a leap year", DTDef(31, 1, 2024, 8, 0, 0), 0, 1, 0, 0, 0, 0, 0,
       DTDef(2, 3, 2024, 8, 0, 0)},
      {"25 hours", DTDef(31, 12, 2023, 0, 0, 0), 0, 0, 0, 25, 0, 0, 0, DTDef(1, 1, 2024, 1, 0, 0)},
      {"a day back over a year", DTDef(1, 1, 2024, 12, 0, 0), -1, 0, 0, 0, 0, 0, 0,
       DTDef(31, 12, 2023, 12, 0, 0)},
      {"hundredths are 36 s", DTDef(1, 1, 2024, 0, 0, 0), 0, 0, 0, 0, 0, 0, 3, DTDef(1, 1, 2024, 0, 1, 48)},
      {"into 2038", DTDef(31, 12, 2037, 0, 0, 0), 1, 0, 0, 0, 0, 0, 0, DT_INVALID},
      {"an invalid value stays invalid", DT_INVALID, 0, 0, 2024, 0, 0, 0, 0, DT_INVALID},
  };
  for (const auto& c : cases) {
    DTValue v = c.from;
    EXPECT_EQ(DTInc(&v, c.days, c.months, c.years, c.hours, c.minutes, c.seconds, c.hundredths),
              c.expect) << c.what;
    EXPECT_EQ(v, c.expect) << c.what;
  }
  EXPECT_EQ(DTInc(nullptr, 1, 0, 0, 0, 0, 0, 0), DT_INVALID);
}

TEST(DTDefPart, ReplacesOnePart) {
  const DTValue base = DTDef(15, 6, 2024, 10, 20, 30);
  // An overlong day carries, so day 31 in June is 1 July. Part 6 adds to the time instead of
  // replacing minutes and seconds: 10 hundredths are 360 seconds, taking 10:20:30 to 10:26:30. An
  // unknown part makes the value invalid.
  struct Case { int part, value; DTValue expect; } cases[] = {
      {0, 2020, DTDef(15, 6, 2020, 10, 20, 30)}, {1, 2, DTDef(15, 2, 2024, 10, 20, 30)},
      {2, 31, DTDef(1, 7, 2024, 10, 20, 30)},    {3, 23, DTDef(15, 6, 2024, 23, 20, 30)},
      {4, 0, DTDef(15, 6, 2024, 10, 0, 30)},     {5, 59, DTDef(15, 6, 2024, 10, 20, 59)},
      {6, 10, DTDef(15, 6, 2024, 10, 26, 30)},   {7, 1, DT_INVALID},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh copy because the call overwrites the value.
    DTValue v = base;
    EXPECT_EQ(DTDefPart(&v, c.value, c.part), c.expect) << c.part;
    EXPECT_EQ(v, c.expect) << c.part;
  }
  EXPECT_EQ(DTDefPart(nullptr, 1, 0), DT_INVALID);
}

TEST(DTValue, DayRelations) {
  const DTValue late = DTDef(31, 12, 1969, 23, 59, 59), early = DTDef(1, 1, 1970, 0, 0, 0);
  // The values are one second apart but on different days, and only the day counts; the sign is
  // positive when the second argument is later.
  EXPECT_EQ(dt_rel(late, early), 1);
  EXPECT_EQ(dt_rel(early, late), -1);
  EXPECT_EQ(dt_rel(early, early + 86399), 0);
  EXPECT_EQ(dt_diff(late, early), 1);
  // 29 February 2024 lies before the first date, so the span is an ordinary 365 days.
  EXPECT_EQ(dt_diff(DTDefDate(1, 3, 2024), DTDefDate(1, 3, 2025)), 365);
}

TEST(DateSteps, DaysWeeksAndMonthsInThreeIntegers) {
  // The result of a forward step is the length of the month it started from, even when it ends in
  // the next: 25 February 2023 plus 7 is 32, less 28 is 4 March, result 28.
  struct Case {
    const char* what;
    int (*step)(int*, int*, int*);
    int d, m, y, ed, em, ey, result;
  } forward[] = {
      {"NextDay over a year", NextDay, 31, 12, 2023, 1, 1, 2024, 31},
      {"NextDay to 29 February", NextDay, 28, 2, 2024, 29, 2, 2024, 29},
      {"NextDay after 29 February", NextDay, 29, 2, 2024, 1, 3, 2024, 29},
      {"NextWeek over February", NextWeek, 25, 2, 2023, 4, 3, 2023, 28},
      {"NextWeek within a month", NextWeek, 1, 5, 2024, 8, 5, 2024, 31},
  };
  for (const auto& c : forward) {
    int d = c.d, m = c.m, y = c.y;
    EXPECT_EQ(c.step(&d, &m, &y), c.result) << c.what;
    EXPECT_EQ(d, c.ed) << c.what;
    EXPECT_EQ(m, c.em) << c.what;
    EXPECT_EQ(y, c.ey) << c.what;
  }
  // The backward steps return nothing and borrow the length of the month before: 3 - 7 + 28 gives
  // 24 February.
  struct Back { const char* what; void (*step)(int*, int*, int*); int d, m, y, ed, em, ey; } back[] = {
      {"PrevDay over a year", PrevDay, 1, 1, 2024, 31, 12, 2023},
      {"PrevDay to 29 February", PrevDay, 1, 3, 2024, 29, 2, 2024},
      {"PrevWeek over February", PrevWeek, 3, 3, 2023, 24, 2, 2023},
      {"PrevWeek over a year", PrevWeek, 5, 1, 2024, 29, 12, 2023},
  };
  for (const auto& c : back) {
    int d = c.d, m = c.m, y = c.y;
    c.step(&d, &m, &y);
    EXPECT_EQ(d, c.ed) << c.what;
    EXPECT_EQ(m, c.em) << c.what;
    EXPECT_EQ(y, c.ey) << c.what;
  }
  int m = 12, y = 2023;
  NextMon(&m, &y);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(y, 2024);
}

TEST(Tm2DayOfWeek, UnsignedWeekdays) {
  EXPECT_EQ(Tm2DayOfWeek(0), 4);           // Thursday 1970-01-01
  EXPECT_EQ(Tm2DayOfWeek(3 * 86400), 0);   // Sunday
  // Read as signed, this count would be -1, a Wednesday in 1969, so the argument has to stay
  // unsigned.
  EXPECT_EQ(Tm2DayOfWeek(0xFFFFFFFFu), 0);  // Sunday 2106-02-07
}

}  // namespace
