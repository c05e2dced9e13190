// The write-back on both engines, with the report generator's rules and the template editor's over
// one column of cells: where a column ends, numeric text, rows without a date, and the hour the
// clock repeats in autumn, taken from the zone's rules (a year of this decade, one before, and a
// zone without summer time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "common/time/oledate.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_writeback.h"
#include "report_generator/fill/tests/fill_fixture.h"

namespace kalvor::filltest {
namespace {

using vauto::Variant;

// The helper's result for OleDateFromTm is not checked: d starts at 0, and minutes and seconds are
// fixed at 0, so these tests write whole-hour marks.
Variant Ole(int year, int month, int day, int hour) {
  double d = 0;
  vcommon::OleDateFromTm(year, month, day, hour, 0, 0, &d);
  return Variant::Date(d);
}

// Takes the defaults of WriteBackRules as they stand, so a changed default shows up in the
// generator's tests below.
WriteBackRules GeneratorRules() { return WriteBackRules{}; }

// Sets the fields in which the editor departs from the defaults. Both rule sets run over the same
// kind of column, so a difference in the archive comes from these fields.
WriteBackRules EditorRules() {
  WriteBackRules r;
  r.bad_value_ends_link = false;
  r.numeric_text = true;
  r.bad_date_ends_link = false;
  r.early_dates_refused = false;
  r.split_repeated_hour = false;
  r.attribute_text = "H";
  r.refusal_ends = false;
  return r;
}

class WriteBackTest : public FillTest {
 protected:
  // A skip or a fatal failure in the base SetUp returns from that function only. Without the check
  // the inserts below would run on a fixture that was not set up.
  void SetUp() override {
    FillTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Device(1, 7, "0812345");
    Parameter(301, 1, 30, 3600);  // hourly
    Parameter(302, 1, 31, 0);     // not periodic
    s = Sheet("Запись");
  }
  // Writes the column at C3 (dates in D) of `oid` with `rules`.
  WriteBackCount Write(uint32_t oid, int period, const WriteBackRules& rules, int rows = 10000) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void
    // and this one returns the count.
    vapp::volmora db;
    EXPECT_EQ(db.Open("Volmora"), 1) << db.ErrorText();
    // Set before FillLog is built from the settings, so that messages of the write-back land in
    // the fixture's log, where the tests look for them.
    settings.log = [this](int level, const std::string& text) { log.emplace_back(level, text); };
    FillLog fill_log(settings);
    // The limit of 10000 rows is far beyond the data, so in the column tests it is the cells that
    // decide where writing stops.
    const std::vector<WriteLink> links{{oid, rows, period, 3, 3, "WRITEOID=" + std::to_string(oid)}};
    WriteBackCount count = WriteBack(book, links, [&](size_t) { book.SelectSheet(s); }, db, rules, fill_log);
    db.Close();
    return count;
  }
  // The archive of a parameter: mark -> value, and the attribute words seen.
  std::map<int64_t, double> Archive(uint32_t oid, std::vector<std::string>* attrs = nullptr) {
    // The map is keyed by mark and would hide two records with the same mark, but attrs gets one
    // entry per row, so its length gives the true number of records.
    std::map<int64_t, double> out;
    for (const auto& row : Query(data, "SELECT DT, Val, Attr FROM Trend WHERE ObjId=" + std::to_string(oid))) {
      out[std::atoll(row[0].c_str())] = std::atof(row[1].c_str());
      if (attrs != nullptr) attrs->push_back(row[2]);
    }
    return out;
  }
  int s = 0;
};
VOLMORA_ON_BOTH_ENGINES(WriteBackTest);

TEST_P(WriteBackTest, TheGeneratorsColumnEndsAtAValueThatIsNoNumberAndSplitsTheRepeatedHour) {
  // 26 October 2025 is the last Sunday of October: the clock goes back from 03:00 to 02:00.
  Put(s, 3, 3, Variant::R8(10)), Put(s, 3, 4, Ole(2025, 10, 26, 3));
  // An ordinary hour after the repeated one: its 7 must arrive undivided.
  Put(s, 4, 3, Variant::R8(7)), Put(s, 4, 4, Ole(2025, 10, 26, 4));
  Put(s, 5, 3, Variant::Str("8,5")), Put(s, 5, 4, Ole(2025, 10, 26, 5));
  // A good number below the bad cell. Its absence from the archive shows that the column ended at
  // C5 and did not merely skip that row.
  Put(s, 6, 3, Variant::R8(99)), Put(s, 6, 4, Ole(2025, 10, 26, 6));
  // The first two cells give three records: 10 at 03:00 becomes 5 at 03:00 and 5 one hour (3600 s)
  // earlier, and 7 stays whole. So `written` counts records, not cells.
  const WriteBackCount count = Write(301, 3600, GeneratorRules());
  EXPECT_FALSE(count.failed) << count.error;
  const int64_t three = Local(2025, 10, 26, 3);
  std::vector<std::string> attrs;
  EXPECT_EQ(Archive(301, &attrs), (std::map<int64_t, double>{{three - 3600, 5}, {three, 5}, {three + 3600, 7}}))
      << "the repeated hour's value is halved over both hours, the text ends the column";
  EXPECT_EQ(attrs, std::vector<std::string>(3, "3"));
  EXPECT_EQ(count.written, 3);
  EXPECT_TRUE(Logged(1, "Write2Volmora(): value error in C5")) << LogText();
}

// Rows 3, 4 and 7 are written, rows 5 (no number) and 6 (no date) are skipped and counted, and the
// empty row 8 ends the column without being counted. Row 9 is therefore not reached. The text
// "8,5" that ends the generator's column is stored here as 8.5, and the 10 at 03:00 stays one
// record.
TEST_P(WriteBackTest, TheEditorsColumnSkipsRowsItCannotWriteAndNeverSplits) {
  Put(s, 3, 3, Variant::R8(10)), Put(s, 3, 4, Ole(2025, 10, 26, 3));
  Put(s, 4, 3, Variant::Str("8,5")), Put(s, 4, 4, Ole(2025, 10, 26, 4));
  Put(s, 5, 3, Variant::Str("n/a")), Put(s, 5, 4, Ole(2025, 10, 26, 5));
  Put(s, 6, 3, Variant::R8(9)), Put(s, 6, 4, Variant::Str("no date"));
  Put(s, 7, 3, Variant::R8(11)), Put(s, 7, 4, Ole(2025, 10, 26, 7));
  Put(s, 9, 3, Variant::R8(12)), Put(s, 9, 4, Ole(2025, 10, 26, 9));  // after the empty row 8
  const WriteBackCount count = Write(301, 3600, EditorRules());
  EXPECT_FALSE(count.failed) << count.error;
  EXPECT_EQ(count.written, 3);
  EXPECT_EQ(count.skipped, 2);
  std::vector<std::string> attrs;
  EXPECT_EQ(Archive(301, &attrs), (std::map<int64_t, double>{{Local(2025, 10, 26, 3), 10},
                                                             {Local(2025, 10, 26, 4), 8.5},
                                                             {Local(2025, 10, 26, 7), 11}}));
  EXPECT_EQ(attrs, std::vector<std::string>(3, "3")) << "the letter H is the attribute word 3";
}

TEST_P(WriteBackTest, TheRepeatedHourComesFromTheZonesRules) {
  // `split` says whether the value 10 must arrive as two records of 5. The cases that expect false
  // each change one thing against the first: the hour, the week, the parameter's period or the
  // zone. New York has its own date and hour, 3 November at 02:00.
  struct Case {
    const char* zone;
    int year, month, day, hour;
    uint32_t oid;
    int period;
    bool split;
  } cases[] = {
      {testing_support::kZoneCet, 2024, 10, 27, 3, 301, 3600, true},
      {testing_support::kZoneCet, 2014, 10, 26, 3, 301, 3600, true},
      {testing_support::kZoneCet, 2016, 10, 30, 3, 301, 3600, true},
      {testing_support::kZoneCet, 2024, 10, 27, 4, 301, 3600, false},
      {testing_support::kZoneCet, 2024, 10, 20, 3, 301, 3600, false},
      {testing_support::kZoneCet, 2024, 10, 27, 3, 302, 0, false},  // not periodic: never halved
      {testing_support::kZoneMsk, 2024, 10, 27, 3, 301, 3600, false},
      {testing_support::kZoneNewYork, 2024, 11, 3, 2, 301, 3600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.day));
    // Lives to the end of the iteration, so the write-back and the expected mark from Local() are
    // worked out under the same zone.
    testing_support::ZoneGuard zone(c.zone);
    // SetUp runs once for the whole table, and most cases share parameter 301. Records of the case
    // before would otherwise show up in Archive().
    Exec(data, "DELETE FROM Trend");
    Put(s, 3, 3, Variant::R8(10)), Put(s, 3, 4, Ole(c.year, c.month, c.day, c.hour));
    // One row is enough, as each case overwrites C3 and D3.
    EXPECT_FALSE(Write(c.oid, c.period, GeneratorRules(), 1).failed);
    const int64_t mark = Local(c.year, c.month, c.day, c.hour);
    const auto expected = c.split ? std::map<int64_t, double>{{mark - 3600, 5}, {mark, 5}}
                                  : std::map<int64_t, double>{{mark, 10}};
    EXPECT_EQ(Archive(c.oid), expected);
  }
}

}  // namespace
}  // namespace kalvor::filltest
