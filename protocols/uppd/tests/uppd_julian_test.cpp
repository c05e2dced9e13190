// The Julian date helpers of the collectors' calendar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "protocols/uppd/uppd.h"
#include "tests/support/time_zone.h"

namespace {

using namespace vuppd;

TEST(UppdJulian, DayNumbersAndBack) {
  struct Case {
    int y, m, d;
    int32_t jd;
  } cases[] = {{2000, 1, 1, 2451545}, {1, 1, 1, 1721426}, {1970, 1, 1, 2440588},
               {2024, 2, 29, 2460370}, {1600, 12, 31, 2305813}, {2100, 3, 1, 2488129}};
  for (const Case& c : cases) {
    EXPECT_EQ(date_to_julian(c.y, c.m, c.d), c.jd) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    julian_to_date(c.jd, &y, &m, &d);
    // Folding the date into one number compares all three parts at once; 2024-02-29 becomes
    // 20240229.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.jd;
  }
  // A step of 37 days isn't a multiple of 7 and is longer than a month, so the dates move through
  // weekdays and days of the month.
  for (int32_t jd = 2440000; jd < 2470000; jd += 37) {  // every few days over 80 years
    int y, m, d;
    julian_to_date(jd, &y, &m, &d);
    ASSERT_EQ(date_to_julian(y, m, d), jd);
  }
}

TEST(UppdJulian, RefusesDatesThatDoNotExist) {
  EXPECT_EQ(date_to_julian(-1, 1, 1), -1);
  EXPECT_EQ(date_to_julian(2023, 0, 1), -1);
  EXPECT_EQ(date_to_julian(2023, 13, 1), -1);
  EXPECT_EQ(date_to_julian(2023, 2, 29), -1);
  // 1900 divides by 100 but not by 400, so it has no February 29; 2000 divides by 400 and has one.
  EXPECT_EQ(date_to_julian(1900, 2, 29), -1);
  EXPECT_NE(date_to_julian(2000, 2, 29), -1);
  EXPECT_EQ(is_leap(1900), 0);
  EXPECT_EQ(is_leap(2000), 1);
  // Preset to values other than 0 to show that a refused day clears both.
  int m = 9, d = 9;
  EXPECT_EQ(day_to_mday(2023, 366, &m, &d), -1);
  EXPECT_EQ(m + d, 0);
  EXPECT_EQ(day_to_mday(2024, 366, &m, &d), 0);
  EXPECT_EQ(m * 100 + d, 1231);
  // Days of the year count from 1: 31 in January and 29 in February make 60, February 29.
  EXPECT_EQ(day_to_mday(2024, 60, &m, &d), 0);
  EXPECT_EQ(m * 100 + d, 229);
}

TEST(UppdJulian, LastSundaysOfMarchAndOctober) {
  struct Case {
    int year;
    int march_day, october_day;
  } cases[] = {{2024, 31, 27}, {2018, 25, 28}, {2021, 28, 31}, {2023, 26, 29}};
  for (const Case& c : cases) {  // 2018: April 1 is a Sunday, so March 25; 2021: October 31
    int32_t march, october;
    year_specials(c.year, &march, &october);
    EXPECT_EQ(march, date_to_julian(c.year, 3, c.march_day)) << c.year;
    EXPECT_EQ(october, date_to_julian(c.year, 10, c.october_day)) << c.year;
    int32_t m2, o2;
    // Starts from a day number, so the year has to be worked out first; a day in July must give
    // the same two Sundays.
    julian_specials(date_to_julian(c.year, 7, 14), &m2, &o2);
    EXPECT_EQ(m2, march);
    EXPECT_EQ(o2, october);
  }
}

TEST(UppdJulian, LocalTimeMarks) {
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  int32_t jd = date_to_julian(2024, 3, 31);  // the clock skips 02:00-03:00
  EXPECT_EQ(julian_to_ts(jd, 60), 1711843200u);        // 01:00 CET = 00:00 UTC
  // The minutes are those of the wall clock, not time elapsed since midnight: from 01:00 to 04:00
  // the clock moves 180 minutes, but the two timestamps are only 7200 s apart.
  EXPECT_EQ(julian_to_ts(jd, 4 * 60), 1711850400u);    // 04:00 CEST = 02:00 UTC
  EXPECT_EQ(ts_to_julian(1711843200u), jd);
  // 3601 s before 01:00, one second short of midnight, must already count as the previous local
  // day.
  EXPECT_EQ(ts_to_julian(1711839599u), jd - 1);        // 23:59:59 of the day before
  EXPECT_EQ(julian_now(), ts_to_julian(static_cast<uint32_t>(std::time(nullptr))));
}

}  // namespace
