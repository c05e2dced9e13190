// The value list's rows on both engines, as the list shows them: gap rows for the periods missing
// before a stored value, two values in one hour, hours across the change to summer time, a daily
// parameter over the 23-hour day, the count that shrinks to the rows there are; the same rows
// without gap rows; and a long archive read in pages, of which only a few are held.
#include <gtest/gtest.h>

#include "components/data/tvolmora.h"
#include "components/tests/support/qstring_print.h"
#include "tools/Quarvis/parameter_pick.h"
#include "tools/Quarvis/tests/quarvis_fixture.h"
#include "tools/Quarvis/value_texts.h"
#include "tools/Quarvis/value_rows.h"

namespace quarvis::testkit {
namespace {

class ValueList : public QuarvisDbTest {
 protected:
  // Opens the rows of `oid` over [from, to) as a pick does.
  void OpenRows(uint32_t oid, uint32_t from, uint32_t to, bool noinfo) {
    ParameterInfo info = ReadParameterInfo(cnf, QString(), oid);
    ASSERT_TRUE(info.found);
    data.Open(QStringLiteral("$$Volmora"));
    counted = CountValues(data, oid, from, to);
    const ValueRows::Setup setup = RowSetup(info.period, noinfo, from, to, counted);
    estimate = setup.count;
    rows.Open(std::make_unique<ArchiveReader>(data, oid, from, to, PeriodSeconds(info.period)), setup);
  }
  // Every row's texts, in order, as the list asks for them.
  std::vector<QStringList> Texts() {
    std::vector<QStringList> out;
    for (int i = 0; i < rows.Count(); ++i) {
      const rezitm* r = rows.Row(i);
      if (r == nullptr) break;
      out.push_back(ValueTexts(*r, data));
    }
    return out;
  }

  vgui::TVolmora cnf, data;
  ValueRows rows;
  int counted = 0, estimate = 0;
};
VOLMORA_ON_BOTH_ENGINES(ValueList);

TEST_P(ValueList, GapRowsAndTwoValuesInOneHourAcrossTheChangeToSummerTime) {
  // Hourly values from the night of 31 March 2024 (02:00 local does not exist): the first stored
  // value three hours after the span start, a second value in its hour, then a stretch of two
  // missing hours.
  Store(40, At(2024, 3, 31, 2, 0), 1.5);
  Store(40, At(2024, 3, 31, 2, 30), 2.25, 3);
  Store(40, At(2024, 3, 31, 3, 0), std::nullopt);
  Store(40, At(2024, 3, 31, 5, 0), 12345678);
  Store(40, At(2024, 3, 31, 8, 0), -0.125, 0x11);
  const uint32_t from = At(2024, 3, 30, 23, 0), to = At(2024, 3, 31, 10, 0);  // local 00:00 .. 12:00
  OpenRows(40, from, to, true);
  EXPECT_EQ(counted, 5);
  EXPECT_EQ(estimate, 11) << "one row per hour of the span";
  const QString e = QStringLiteral("08:00:00  01апр24");
  const std::vector<QStringList> expected = {
      {"00:00:00  31мар24", "", "?P", ""},
      {"01:00:00  31мар24", "", "?P", ""},
      {"03:00:00  31мар24", "", "?P", ""},  // 01:00 UTC: the clock skipped 02:00
      {"04:00:00  31мар24", "1.5", "O", e},
      {"04:30:00  31мар24", "2.25", "H", e},  // the same hour: the next expected hour moves on by two
      {"05:00:00  31мар24", "", "O", e},      // a row without a value
      {"07:00:00  31мар24", "12345678", "O", e},
      {"08:00:00  31мар24", "", "?P", ""},
      {"09:00:00  31мар24", "", "?P", ""},
      {"10:00:00  31мар24", "-0.125", "OP", e},
  };
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(rows.Count(), 10) << "the count shrinks to the rows there are";
  EXPECT_TRUE(rows.Ended());
  EXPECT_EQ(rows.FirstTime(), from);
  EXPECT_EQ(rows.LastTime(), At(2024, 3, 31, 8, 0));
  EXPECT_EQ(rows.Row(10), nullptr);

  // Without "Noinfo" the stored values only, as many as counted.
  OpenRows(40, from, to, false);
  EXPECT_EQ(estimate, 5);
  std::vector<QStringList> stored(expected.begin() + 3, expected.begin() + 7);
  stored.push_back(expected.back());
  EXPECT_EQ(Texts(), stored);
}

TEST_P(ValueList, DailyValuesOverTheShortDayAndTheLongNight) {
  // Local midnights around both changes of 2024; the 23-hour day of 31 March has no value, nor
  // has 26 October; 27 October lasts 25 hours.
  const std::pair<uint32_t, double> days[] = {{At(2024, 3, 28, 23), 29},  {At(2024, 3, 29, 23), 30},
                                              {At(2024, 3, 31, 22), 1},   {At(2024, 10, 24, 22), 25},
                                              {At(2024, 10, 26, 22), 27}, {At(2024, 10, 27, 23), 28}};
  for (auto [midnight, value] : days) Store(11, midnight, value);
  OpenRows(11, At(2024, 3, 28, 23), At(2024, 4, 2, 22), true);
  const QString e = QStringLiteral("08:00:00  01апр24");
  EXPECT_EQ(Texts(), (std::vector<QStringList>{{"00:00:00  29мар24", "29", "O", e},
                                              {"00:00:00  30мар24", "30", "O", e},
                                              {"00:00:00  31мар24", "", "?P", ""},
                                              {"00:00:00  01апр24", "1", "O", e}}));
  OpenRows(11, At(2024, 10, 24, 22), At(2024, 10, 29, 23), true);
  EXPECT_EQ(Texts(), (std::vector<QStringList>{{"00:00:00  25окт24", "25", "O", e},
                                              {"00:00:00  26окт24", "", "?P", ""},
                                              {"00:00:00  27окт24", "27", "O", e},
                                              {"00:00:00  28окт24", "28", "O", e}}));
}

TEST_P(ValueList, ALongArchiveIsReadInPagesAndOnlyAFewAreHeld) {
  const uint32_t t0 = At(2024, 1, 1);
  const int kRows = 12000;
  StoreMany(10, t0, kRows);
  OpenRows(10, t0, t0 + 1800u * kRows, true);
  EXPECT_EQ(estimate, kRows);
  // The first screen reads one page only.
  ASSERT_NE(rows.Row(0), nullptr);
  EXPECT_EQ(rows.LoadedRows(), ValueRows::kPage);
  EXPECT_EQ(rows.HeldRows(), static_cast<size_t>(ValueRows::kPage));
  // Far rows, then near ones.
  for (int i : {kRows - 1, 6000, 3, 8191}) {
    const rezitm* r = rows.Row(i);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->Time, t0 + 1800u * static_cast<uint32_t>(i)) << i;
    EXPECT_EQ(r->Value, i) << i;
  }
  EXPECT_TRUE(rows.Ended());
  EXPECT_EQ(rows.Count(), kRows);
  EXPECT_EQ(rows.Row(kRows), nullptr);
  // Every page in turn: no more than kHeldPages stay, and a page let go is made again.
  for (int i = 0; i < kRows; i += ValueRows::kPage) {
    ASSERT_NE(rows.Row(i), nullptr) << i;
    EXPECT_LE(rows.HeldRows(), ValueRows::kHeldPages * ValueRows::kPage);
  }
  const rezitm* first = rows.Row(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Time, t0 + 1800u);
  EXPECT_EQ(rows.LoadedRows(), kRows);
}

}  // namespace
}  // namespace quarvis::testkit
