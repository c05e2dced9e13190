// The day counts on both engines, in a zone whose clock changes both ways within the 200 days
// (the southern summer: a 23-hour day in October, a 25-hour day in April): a parameter's days
// with gaps, the days of the clock changes with their 46 and 50 half-hours, the day 199 days
// back as the oldest counted, a device row as the sum of its parameters; values written under
// another zone counted by the viewer's own days; and how many statements a screen takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "platform/core/volmora.h"
#include "tests/support/time_zone.h"
#include "tools/Quendal/day_counts.h"
#include "tools/Quendal/tests/quendal_fixture.h"

namespace quendal::testkit {
namespace {

using testing_support::Local;
using testing_support::ZoneGuard;

Obj Row(uint32_t id, bool device, const char* name) {
  Obj o;
  o.id = id;
  o.device = device;
  o.name = QString::fromUtf8(name);
  return o;
}

class DayCounts : public QuendalDbTest {
 protected:
  ZoneGuard zone_{testing_support::kZoneSydney};
};
VOLMORA_ON_BOTH_ENGINES(DayCounts);

TEST_P(DayCounts, DaysWithGapsAndBothClockChanges) {
  // The reference day 2024-10-20; the clock went forward on 2024-10-06 (14 days back) and back
  // on 2024-04-07 (196 days back).
  const auto reference = static_cast<uint32_t>(Local(2024, 10, 20, 12));
  std::vector<uint32_t> half_hours;
  for (int d = -1; d <= 200; ++d) {
    if (d == 3) continue;  // a day without values
    for (uint32_t t : HalfHoursOfDay(reference, d, d == 5 ? 10 : 0)) half_hours.push_back(t);
  }
  WriteValues(10, half_hours);
  std::vector<uint32_t> days;
  for (int d = 0; d <= 30; ++d)
    if (d != 7) days.push_back(ReduceSecond(reference, 1, -d));
  WriteValues(11, days);

  RowList rows;
  rows.Assign({Row(1, true, "Счётчик 1"), Row(10, false, "А+ 30 мин"), Row(11, false, "А+ сутки"),
               Row(2, true, "Счётчик 2"), Row(40, false, "Напряжение")});
  DayCounter counter(rows);
  counter.SetReference(reference);
  struct Case {
    int index, day, count;
  } cases[] = {
      {1, 0, 48},   {1, 1, 48},  {1, 3, 0},     {1, 5, 38},   {1, 14, 46}, {1, 13, 48},
      {1, 15, 48},  {1, 196, 50}, {1, 199, 48}, {2, 0, 1},    {2, 7, 0},   {2, 30, 1},
      {2, 31, 0},   {0, 0, 49},  {0, 14, 47},   {0, 196, 50}, {0, 3, 1},   {4, 0, 0},
      {3, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(counter.Count(c.index, c.day), c.count) << "row " << c.index << " day " << c.day;
  EXPECT_FALSE(counter.Failed()) << counter.Error().toStdString();
  // One statement for the whole list; the day after the reference day and the day 200 days
  // back are counted nowhere.
  EXPECT_EQ(counter.Queries(), 1);
  int64_t sum = 0;
  for (int d = 0; d < kDays; ++d) sum += counter.Count(1, d);
  EXPECT_EQ(sum, 200 * 48 - 48 - 10 - 2 + 2);  // day 3 missing, 10 left out of day 5, -2 +2 clock changes
  EXPECT_EQ(counter.RowMax(1, 21), 48);
  EXPECT_EQ(counter.RowMax(1, 200), 50);

  // A new reference day counts anew: yesterday's counts are not shown under today.
  counter.SetReference(ReduceSecond(reference, 1, 1));
  EXPECT_EQ(rows.At(1).counts[0], kNotCounted);
  EXPECT_EQ(counter.Count(1, 0), 48);  // the values of the day after the old reference day
  EXPECT_EQ(counter.Count(1, 4), 0);
  EXPECT_EQ(counter.Count(1, 15), 46);
  EXPECT_EQ(counter.Count(1, 197), 50);
}

// Values written under one zone and counted under others: each viewer's counts are its own
// local days, the count of the archive's values between its own midnights, whatever clock wrote
// them (Moscow writes; Moscow, New York, India and Sydney view).
TEST_P(DayCounts, TheViewersOwnDaysWhateverZoneWroteTheValues) {
  std::vector<uint32_t> marks;
  uint32_t reference = 0;
  {
    ZoneGuard writer(testing_support::kZoneMsk);
    reference = static_cast<uint32_t>(Local(2024, 11, 10, 12));
    for (int d = 0; d <= 40; ++d) {
      if (d == 3 || d == 17) continue;  // the writer's days without values
      for (uint32_t t : HalfHoursOfDay(reference, d, d == 9 ? 20 : 0)) marks.push_back(t);
    }
    WriteValues(10, marks);
  }
  for (const char* zone : {testing_support::kZoneMsk, testing_support::kZoneNewYork, testing_support::kZoneIndia,
                           testing_support::kZoneSydney}) {
    SCOPED_TRACE(zone);
    ZoneGuard viewer(zone);
    RowList rows;
    rows.Assign({Row(1, true, "Счётчик 1"), Row(10, false, "А+ 30 мин")});
    DayCounter counter(rows);
    counter.SetReference(reference);
    counter.SetShownDays(50);
    int differs_from_writer = 0;
    for (int d = 0; d < 50; ++d) {
      const uint32_t from = ReduceSecond(reference, 1, -d), to = ReduceSecond(reference, 1, -d + 1);
      const auto expected = std::count_if(marks.begin(), marks.end(), [&](uint32_t t) { return t >= from && t < to; });
      EXPECT_EQ(counter.Count(1, d), expected) << "day " << d;
      EXPECT_EQ(counter.Count(0, d), expected) << "device, day " << d;
      const bool writer_gap = d == 3 || d == 17 || d > 40;
      if (expected != (writer_gap ? 0 : d == 9 ? 28 : 48)) ++differs_from_writer;
    }
    EXPECT_FALSE(counter.Failed()) << counter.Error().toStdString();
    EXPECT_EQ(counter.Queries(), 1);
    if (zone != testing_support::kZoneMsk) {
      EXPECT_GT(differs_from_writer, 0) << "the viewer's days are not the writer's";
    } else {
      EXPECT_EQ(differs_from_writer, 0);
    }
  }
}

TEST_P(DayCounts, AScreenOfRowsIsReadTogether) {
  std::vector<Obj> list{Row(1, true, "Счётчик 1")};
  for (uint32_t id = 1000; id < 1700; ++id) list.push_back(Row(id, false, "p"));
  list.push_back(Row(2, true, "Счётчик 2"));
  list.push_back(Row(10, false, "А+ 30 мин"));
  const auto reference = static_cast<uint32_t>(time(nullptr));
  WriteValues(10, HalfHoursOfDay(reference, 1));
  RowList rows;
  rows.Assign(list);
  DayCounter counter(rows);
  counter.SetReference(reference);
  counter.batch_rows = 40;

  // Device rows: the first device needs its 700 parameters (two statements of up to 500), the
  // second device comes with the same screen.
  EXPECT_EQ(counter.Count(0, 1), 0);
  EXPECT_EQ(counter.Queries(), 2);
  EXPECT_EQ(counter.Count(701, 1), 48);
  EXPECT_EQ(counter.Queries(), 2);

  // Parameter rows: a screen of 40 rows at a time.
  rows.SetFull(true);
  rows.ResetCounts();
  EXPECT_EQ(counter.Count(100, 0), 0);
  EXPECT_EQ(counter.Queries(), 3);
  for (int i = 100; i < 140; ++i) EXPECT_NE(rows.At(i).counts[0], kNotCounted) << i;
  EXPECT_EQ(rows.At(140).counts[0], kNotCounted);
  for (int i = 100; i < 140; ++i) counter.Count(i, 5);
  EXPECT_EQ(counter.Queries(), 3);
}

TEST_P(DayCounts, TheShownDaysAreReadAndDeeperDaysWhenShown) {
  const auto reference = static_cast<uint32_t>(time(nullptr));
  for (int d : {0, 20, 21, 30}) WriteValues(10, HalfHoursOfDay(reference, d));
  RowList rows;
  rows.Assign({Row(1, true, "Счётчик 1"), Row(10, false, "А+ 30 мин"), Row(11, false, "А+ сутки")});
  DayCounter counter(rows);
  counter.SetReference(reference);
  counter.SetShownDays(21);
  EXPECT_EQ(counter.RowMax(0, 21), 48);
  EXPECT_EQ(counter.Queries(), 1);
  EXPECT_EQ(rows.At(1).counts[20], 48);
  EXPECT_EQ(rows.At(1).counts[21], kNotCounted);
  EXPECT_EQ(rows.At(0).counts[21], kNotCounted);
  // A greater depth reads the days it adds.
  counter.SetShownDays(31);
  EXPECT_EQ(counter.Count(0, 30), 48);
  EXPECT_EQ(counter.Count(0, 21), 48);
  EXPECT_EQ(counter.Count(0, 25), 0);
  EXPECT_EQ(counter.Queries(), 2);
}

TEST_P(DayCounts, AFailedReadIsReportedOnceAndCountsNothing) {
  RowList rows;
  rows.Assign({Row(1, true, "Счётчик 1"), Row(10, false, "А+ 30 мин")});
  DayCounter counter(rows);
  counter.SetReference(static_cast<uint32_t>(time(nullptr)));
  counter.SetServer(QStringLiteral("NOSUCHSERVER"));
  EXPECT_EQ(counter.Count(1, 0), kNotCounted);
  EXPECT_TRUE(counter.Failed());
  EXPECT_FALSE(counter.Error().isEmpty());
  EXPECT_EQ(counter.Count(0, 0), kNotCounted);
  EXPECT_EQ(counter.Queries(), 0);
  counter.SetServer(QString());
  counter.ClearFailure();
  EXPECT_EQ(counter.Count(0, 0), 0);
}

}  // namespace
}  // namespace quendal::testkit
