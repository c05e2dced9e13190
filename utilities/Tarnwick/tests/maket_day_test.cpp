// The maket's day in a zone with summer time: its length, and where the interval values go on
// the days the clock skips or repeats an hour, in each autumn mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/time_zone.h"
#include "utilities/Tarnwick/maket_day.h"
#include "utilities/Tarnwick/maket_text.h"

namespace {

using Fields = std::vector<std::string>;

// "d" then the numbers from..to as texts.
Fields Numbers(int from, int to) {
  // The label sits at index 0, so with from = 1 the value "i" stands at index i: index 3 is the
  // hour 02:00-03:00. The index arithmetic in the tests below rests on this.
  Fields f = {"d"};
  for (int i = from; i <= to; ++i) f.push_back(std::to_string(i));
  return f;
}

class MaketDay : public testing::Test {
 protected:
  // Built before each test body, so the local-time rules are in place when DayOf works out a day's
  // bounds.
  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
};

TEST_F(MaketDay, LengthsOfTheDays) {
  EXPECT_EQ(tarnwick::DayOf(2015, 3, 29).hours, 23);
  EXPECT_EQ(tarnwick::DayOf(2015, 10, 25).hours, 25);
  tarnwick::MaketDay d = tarnwick::DayOf(2015, 3, 26);
  EXPECT_EQ(d.hours, 24);
  // 26 March comes before the change on the 29th, so local midnight is still one hour ahead of
  // UTC.
  EXPECT_EQ(d.start, 1427324400u);  // 2015-03-25 23:00 UTC
  EXPECT_EQ(d.next - d.start, 86400u);
  struct Case {
    int modes, mode;
  } modes[] = {{0, 2}, {0x20, 0}, {0x40, 1}, {0x60, 1}, {1, 2}};
  // Bit 6 (0x40) gives mode 1 and wins over bit 5 (0x20), which alone gives mode 0; with neither
  // set the mode is 2, and bit 0 has no effect.
  for (const Case& c : modes) EXPECT_EQ(tarnwick::AutumnMode(c.modes), c.mode) << c.modes;
}

TEST_F(MaketDay, IntervalsOnTheDaysTheClockChanges) {
  const tarnwick::MaketDay spring = tarnwick::DayOf(2015, 3, 29);
  const tarnwick::MaketDay autumn = tarnwick::DayOf(2015, 10, 25);
  const tarnwick::MaketDay plain = tarnwick::DayOf(2015, 3, 26);
  Fields spring24 = Numbers(1, 24);
  spring24.erase(spring24.begin() + 3);  // the hour 02:00-03:00 does not exist
  Fields mode2 = Numbers(1, 24);          // 02:00-03:00 (field 3) shared by its two instances
  mode2[3] = "1.5";
  // The hour's value 3 is split as 1.5 + 1.5, so the day's sum is kept while 24 values become 25.
  mode2.insert(mode2.begin() + 4, "1.5");
  Fields mode1 = Numbers(1, 25);           // the 25th value is the second 02:00-03:00
  mode1.insert(mode1.begin() + 4, "25");
  // Drops the 25 left at the end, now that it stands at index 4: 1, 2, 3, 25, 4, ... 24.
  mode1.pop_back();
  Fields half_autumn = Numbers(1, 48);     // 30917: the half-hours 5 and 6 are 02:00-03:00
  half_autumn[5] = "2.5";
  half_autumn[6] = "3";
  // The halves go in as a pair after both half-hours, giving 2.5, 3, 2.5, 3: the whole hour is
  // repeated, not each half-hour in turn.
  half_autumn.insert(half_autumn.begin() + 7, {"2.5", "3"});
  Fields half_spring = Numbers(1, 48);
  // The end of the range is exclusive, so indexes 5 and 6 go and 46 values remain.
  half_spring.erase(half_spring.begin() + 5, half_spring.begin() + 7);
  struct Case {
    const char* what;
    const tarnwick::MaketDay& day;
    int per_hour, mode;
    Fields in, out;
  } cases[] = {
      {"spring, 24 hours given", spring, 1, 2, Numbers(1, 24), spring24},
      {"spring, 23 hours given", spring, 1, 2, Numbers(1, 23), Numbers(1, 23)},
      {"autumn, mode 2", autumn, 1, 2, Numbers(1, 24), mode2},
      {"autumn, mode 1", autumn, 1, 1, Numbers(1, 25), mode1},
      {"autumn, mode 0", autumn, 1, 0, Numbers(1, 25), Numbers(1, 25)},
      {"ordinary day", plain, 1, 1, Numbers(1, 24), Numbers(1, 24)},
      {"half-hours, spring", spring, 2, 2, Numbers(1, 48), half_spring},
      {"half-hours, autumn mode 2", autumn, 2, 2, Numbers(1, 48), half_autumn},
  };
  for (const Case& c : cases) {
    // The spring day takes two counts: 24 values lose the skipped hour, 23 pass unchanged. In mode
    // 0 the 25 autumn values are already in clock order.
    EXPECT_EQ(tarnwick::ArrangeIntervals(c.in, c.day, c.per_hour, c.mode), c.out) << c.what;
  }
  // A repeated hour with an empty field stays empty in both instances.
  Fields empty_hour = Numbers(1, 24);
  empty_hour[3] = "";
  Fields arranged = tarnwick::ArrangeIntervals(empty_hour, autumn, 1, 2);
  EXPECT_EQ(arranged[3], "");
  EXPECT_EQ(arranged[4], "");
  // The label and 25 hours.
  EXPECT_EQ(arranged.size(), 26u);
}

TEST_F(MaketDay, WrongNumberOfIntervals) {
  struct Case {
    int year, month, day, per_hour, mode, values;
    const char* reason;
  } cases[] = {
      {2015, 3, 26, 1, 2, 23, "Неправильное кол-во интервалов (23), ожидалось 24"},
      {2015, 3, 26, 1, 2, 25, "Неправильное кол-во интервалов (25), ожидалось 24"},
      {2015, 10, 25, 1, 0, 24, "Неправильное кол-во интервалов (24), ожидалось 25"},
      {2015, 10, 25, 1, 2, 25, "Неправильное кол-во интервалов (25), ожидалось 24"},
      {2015, 3, 29, 1, 2, 22, "Неправильное кол-во интервалов (22), ожидалось 23"},
      {2015, 3, 26, 2, 2, 24, "Неправильное кол-во интервалов (24), ожидалось 48"},
  };
  for (const Case& c : cases) {
    try {
      // The label is not counted: Numbers(1, 23) holds 24 strings and the reason says 23. The
      // expected count follows the mode as well as the day, so 25 values on 25 October are refused
      // in mode 2 but accepted in mode 0.
      tarnwick::ArrangeIntervals(Numbers(1, c.values), tarnwick::DayOf(c.year, c.month, c.day), c.per_hour, c.mode);
      ADD_FAILURE() << c.reason;
    } catch (const tarnwick::MaketError& e) {
      EXPECT_STREQ(e.what(), c.reason);
    }
  }
  // Six significant digits, the default of streams and %g, would give 617284.
  EXPECT_EQ(tarnwick::HalfOf("1234567"), "617283.5");  // no digits lost
}

}  // namespace
