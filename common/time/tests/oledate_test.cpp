// OLE automation dates split into calendar fields, and back.
#include <gtest/gtest.h>

#include <cmath>

#include "common/time/oledate.h"

namespace vcommon {
namespace {

// Splits OLE dates into calendar fields against a table, then feeds the fields of other dates back
// to get the number again. The table covers both signs, the two range limits, leap days and times
// that round up across a minute or a day.
TEST(OleDate, SplitsIntoFieldsAsTheAutomationWorldDoes) {
  struct Case {
    double date;
    OleFields want;
  };
  // In the rounding rows half a second is added before the split: 59.6 + 0.5 seconds passes 60, so
  // 12:00:59.6 reads as 12:01:00.
  const Case cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 7, 364}},
      {2.5, {1900, 1, 1, 12, 0, 0, 2, 1}},
      {-1.25, {1899, 12, 29, 6, 0, 0, 6, 363}},           // toward zero: the day before, 06:00
      {45000.5, {2023, 3, 15, 12, 0, 0, 4, 74}},
      {36585.0, {2000, 2, 29, 0, 0, 0, 3, 60}},           // a leap day
      {36891.0, {2000, 12, 31, 0, 0, 0, 1, 366}},
      {1.0 - 0.4 / 86400, {1899, 12, 31, 0, 0, 0, 1, 365}},  // rounded up to the next day
      {0.5 + 59.6 / 86400, {1899, 12, 30, 12, 1, 0, 7, 364}},
      {2958465.0, {9999, 12, 31, 0, 0, 0, 6, 365}},
      {-657434.0, {100, 1, 1, 0, 0, 0, 6, 1}},
  };
  for (const auto& c : cases) {
    OleFields f;
    ASSERT_TRUE(OleDateToTm(c.date, &f)) << c.date;
    EXPECT_EQ(f.year, c.want.year) << c.date;
    EXPECT_EQ(f.month, c.want.month) << c.date;
    EXPECT_EQ(f.day, c.want.day) << c.date;
    EXPECT_EQ(f.hour, c.want.hour) << c.date;
    EXPECT_EQ(f.minute, c.want.minute) << c.date;
    EXPECT_EQ(f.second, c.want.second) << c.date;
    EXPECT_EQ(f.weekday, c.want.weekday) << c.date;
    EXPECT_EQ(f.year_day, c.want.year_day) << c.date;
  }
  OleFields f;
  // 2958465.5 is noon of the last day, yet it is refused because the limit is that day's midnight.
  for (double outside : {3000000.0, 2958465.5, -657435.0, std::nan("")}) EXPECT_FALSE(OleDateToTm(outside, &f)) << outside;
}

TEST(OleDate, FieldsGiveTheirDateBack) {
  for (double date : {0.0, 1.75, 36585.5, 45000.0 + 3723.0 / 86400, 2958464.5}) {
    OleFields f;
    ASSERT_TRUE(OleDateToTm(date, &f));
    double back = 0;
    ASSERT_EQ(OleDateFromTm(f.year, f.month, f.day, f.hour, f.minute, f.second, &back), 1);
    // The split rounds to whole seconds, so the way back may differ by up to half a second.
    EXPECT_NEAR(back, date, 0.5 / 86400) << date;
  }
}

}  // namespace
}  // namespace vcommon
