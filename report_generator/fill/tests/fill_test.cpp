// Whole fills over the test workbook and a fixture archive on both engines: marker moments and
// labels, slot counts over months and summer-time days, reading by NEWPERIOD, single cells,
// REVERS and MAXCNT, IFNO texts and gap colours, early ends, re-poll passes, a full template.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include <string>
#include <vector>

#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/fill/tests/fill_fixture.h"
#include "tests/support/temp_home.h"

namespace kalvor::filltest {
namespace {

using vauto::Variant;

// Fills small templates from a real archive and checks what reached the workbook. Tests store
// archive rows, write link texts into cell comments, give the markers their moments in
// settings.dates and only then run the fill, which takes these as its input; results are read back
// from cells, colours, log lines, the marker and link tables and the workbook's call counters. The
// shared set-up provides one device with two parameters, and P() supplies its identity, so a test
// spells out just the keys it varies. Ole() gives the date number expected for a local moment.
double Ole(int64_t mark) { return Second2OleDate(static_cast<uint32_t>(mark)); }

class ReportFill : public FillTest {
 protected:
  void SetUp() override {
    FillTest::SetUp();
    // A skip or fatal failure in the base only returns from the base, so it is checked here before
    // rows go into a database that may not be open.
    if (IsSkipped() || HasFatalFailure()) return;
    Device(1, 7, "0812345");
    Parameter(101, 1, 10, 1800);  // half-hour values
    Parameter(102, 1, 11, 1);     // daily values
    s = Sheet("Отчёт");
  }
  // A parameter link of the device with the given keys after its identity.
  static std::string P(int memind, const std::string& keys) {
    // The OID written here is neither 101 nor 102, so a filled cell shows that the parameter was
    // found by SN and MEMIND.
    return "OID=1 NAME=\"p\" SN=0812345 MEMIND=" + std::to_string(memind) + " " + keys;
  }
  int s = 0;
};
VOLMORA_ON_BOTH_ENGINES(ReportFill);

TEST_P(ReportFill, AMonthOfDaysWithAMissingDay) {
  std::vector<std::pair<int64_t, double>> days;
  for (int d = 1; d <= 29; ++d) {
    // Day d belongs in row 2 + d: the 1st in row 3, the missing 14th in row 16, the 29th in row
    // 31, directly above the total in row 32.
    if (d != 14) days.emplace_back(Local(2024, 2, d), d);
  }
  days.emplace_back(Local(2024, 3, 1), 99);  // the next month stays out
  Values(102, days);
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0");
  Comment(s, 3, 2, P(11, "FROM=DT1:0 TO=DT1:1 VIEW=3 PERIOD=1 MLTLINE=1 SPLIT=0 IFNO=2 IFNOCOLOR=4227327"));
  Put(s, 32, 2, Variant::Str("Итого"));
  // A moment inside the month; TYPE=2 brings it back to 1 February, so DT1:0 to DT1:1 spans 29
  // days up to, not including, 1 March.
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 10, 12))}};
  ASSERT_EQ(Fill(), 1) << LogText();

  EXPECT_EQ(At(s, 1, 1), Variant::R8(Ole(Local(2024, 2, 1)))) << "the marker's moment, as a date";
  EXPECT_EQ(At(s, 3, 2), Variant::R8(1));
  EXPECT_EQ(At(s, 3, 3), Variant::R8(Ole(Local(2024, 2, 1))));
  EXPECT_EQ(At(s, 31, 2), Variant::R8(29));
  EXPECT_EQ(At(s, 16, 2), Variant::Str("#err#"));
  EXPECT_EQ(At(s, 16, 3), Variant::Str("#err#"));
  EXPECT_EQ(Colour(s, 16, 2), 4227327u);
  EXPECT_EQ(Colour(s, 16, 3), 4227327u);
  EXPECT_EQ(Colour(s, 15, 2), 0u) << "cells with data keep their colour";
  EXPECT_EQ(At(s, 32, 2), Variant::Str("Итого"));
  EXPECT_EQ(book.RangeWrites(), 1) << "all values of a link in one range write";
  EXPECT_EQ(book.coloured, std::vector<std::string>{"B16:C16"});
  // Missing holds the marks of the first and last empty slot, equal here because one day is
  // missing.
  EXPECT_EQ(tables.cells[0].Missing.first, static_cast<uint32_t>(Local(2024, 2, 14)));
  EXPECT_EQ(tables.cells[0].Missing.second, static_cast<uint32_t>(Local(2024, 2, 14)));
  // The count is of slots, not of rows found: 28 days of February are stored, 29 are reported.
  EXPECT_TRUE(Logged(0, "Из БД Volmora прочитано 29 значений")) << LogText();
}

TEST_P(ReportFill, SummerTimeDaysKeepTheLocalClocksHalfHours) {
  // Half-hour values over the real length of each day: 23 hours in March, 25 in October. The
  // slots follow the local clock: the skipped hour has no data, the repeated hour's two values
  // add up in its slots.
  struct Case {
    int month, day;
    int values;
  } cases[] = {{3, 31, 46}, {10, 27, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.month);
    const int64_t from = Local(2024, c.month, c.day), to = Local(2024, c.month, c.day + 1);
    ASSERT_EQ((to - from) / 1800, c.values);
    Series(101, from, to, 1800);
  }
  Comment(s, 1, 1, "DATE=DT1 NAME=\"Весна\" TYPE=1 DONTASK=0");
  Comment(s, 1, 2, "DATE=DT2 NAME=\"Осень\" TYPE=1 DONTASK=0");
  Comment(s, 2, 1, P(10, "FROM=Весна:0 TO=Весна:1 VIEW=1 PERIOD=1800 MLTLINE=1"));
  Comment(s, 2, 2, P(10, "FROM=Осень:0 TO=Осень:1 VIEW=4 PERIOD=1800 MLTLINE=1 IFNO=1"));
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 3, 31, 12))}, {2, static_cast<uint32_t>(Local(2024, 10, 27, 5))}};
  ASSERT_EQ(Fill(), 1) << LogText();

  // March: 48 slots, 02:00 and 02:30 without data.
  EXPECT_EQ(At(s, 2, 1), Variant::R8(1));
  // The row is 2 plus the slot number: 01:30 is slot 3, row 5; the skipped 02:00 and 02:30 are
  // rows 6 and 7; 03:00 is slot 6, row 8, and carries on with the fifth value.
  EXPECT_EQ(At(s, 5, 1), Variant::R8(4));
  EXPECT_EQ(At(s, 6, 1), Variant::Str("0"));
  EXPECT_EQ(At(s, 7, 1), Variant::Str("0"));
  EXPECT_EQ(At(s, 8, 1), Variant::R8(5)) << "03:00 summer time";
  EXPECT_EQ(At(s, 49, 1), Variant::R8(46));
  EXPECT_TRUE(At(s, 50, 1).IsEmpty());
  EXPECT_EQ(Colour(s, 6, 1), 255u);
  EXPECT_EQ(Colour(s, 7, 1), 255u);

  // October: 48 slots; 02:00 and 02:30 hold both of their values (summer time, then winter).
  // Values: 1 at 00:00 summer time, so 02:00 summer = 5, 02:30 = 6, 02:00 winter = 7, 02:30 = 8.
  EXPECT_EQ(At(s, 6, 3), Variant::R8(5 + 7));
  EXPECT_EQ(At(s, 7, 3), Variant::R8(6 + 8));
  // Midnight plus three real hours is 02:00 for the second time, since the clock went back an hour
  // in between.
  EXPECT_EQ(At(s, 6, 2), Variant::R8(Ole(Local(2024, 10, 27, 0) + 3 * 3600))) << "the later of the two marks";
  EXPECT_EQ(At(s, 8, 3), Variant::R8(9));
  EXPECT_EQ(At(s, 49, 3), Variant::R8(50));
  EXPECT_TRUE(At(s, 50, 3).IsEmpty());
  EXPECT_EQ(book.coloured, std::vector<std::string>{"A6:A7"});
}

TEST_P(ReportFill, AggregatesPerPeriodAndOverTheInterval) {
  std::vector<std::pair<int64_t, double>> days;
  // Steps are a fixed 86400 s, so from late March to late October the marks stand at 01:00 local
  // time; each still falls in its own day, giving 365 values.
  for (int64_t t = Local(2023, 1, 1); t < Local(2024, 1, 1); t += 86400) days.emplace_back(t, 1);
  Values(102, days);
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=4 DONTASK=0");
  // With 1 stored for each day, a monthly total is the month's length: KOEF=2 makes January 62 and
  // February 56.
  Comment(s, 2, 1, P(11, "FROM=DT1:0 TO=DT1:1 VIEW=1 PERIOD=1 NEWPERIOD=2 FUNC=7 KOEF=2 MLTLINE=1"));
  Comment(s, 2, 2, P(11, "FROM=DT1:0 TO=DT1:1 VIEW=1 PERIOD=1 NEWPERIOD=-1 FUNC=7 KOEF=0.5"));
  // Without MLTLINE one period is written: IFSINGLE=0 takes the first, IFSINGLE=1 the last. VIEW=3
  // needs two columns, so the next link starts in column 5.
  Comment(s, 2, 3, P(11, "FROM=DT1:0 TO=DT1:1 VIEW=3 PERIOD=1 NEWPERIOD=2 FUNC=8 IFSINGLE=0"));
  Comment(s, 2, 5, P(11, "FROM=DT1:0 TO=DT1:1 VIEW=3 PERIOD=1 NEWPERIOD=2 FUNC=8 IFSINGLE=1"));
  settings.dates = {{1, static_cast<uint32_t>(Local(2023, 6, 15))}};
  ASSERT_EQ(Fill(), 1) << LogText();
  const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 0; m < 12; ++m) EXPECT_EQ(At(s, 2 + m, 1), Variant::R8(2.0 * days_in[m])) << m;
  EXPECT_TRUE(At(s, 14, 1).IsEmpty());
  EXPECT_EQ(At(s, 2, 2), Variant::R8(365 * 0.5));
  EXPECT_EQ(At(s, 2, 3), Variant::R8(31)) << "the first month's count";
  EXPECT_EQ(At(s, 2, 5), Variant::R8(31)) << "the last month's count";
  EXPECT_EQ(At(s, 2, 6), Variant::R8(Ole(Local(2023, 12, 1)))) << "the last month's mark";
}

TEST_P(ReportFill, SingleCellsOrderAndCounts) {
  std::vector<std::pair<int64_t, double>> days;
  for (int d = 1; d <= 10; ++d) days.emplace_back(Local(2024, 2, d), d * 10);
  Values(102, days);
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0");
  Comment(s, 1, 2, "DATE=DT2 NAME=\"DT2\" TYPE=1 DONTASK=0");
  // DT1 is 1 February and DT2 the 9th, so DT2:1 is the 10th, whose 100 must not appear. REVERS=1
  // with MAXCNT=3 keeps the newest three, 90, 80, 70, while MAXCNT=2 alone keeps the oldest two.
  // DT1:-1 is 31 January, without data, and shows what the IFNO values write.
  struct Case {
    std::string keys;
    // A trailing empty Variant checks that the link wrote nothing further down.
    std::vector<Variant> cells;  // downwards from the link's cell
  } cases[] = {
      {"FROM=DT1:0 VIEW=1", {Variant::R8(10)}},  // no TO: [from, from + 1 s]
      {"FROM=DT1:1 VIEW=4", {Variant::R8(Ole(Local(2024, 2, 2))), Variant()}},
      {"FROM=DT1:0 TO=DT2:1 VIEW=1", {Variant::R8(10), Variant()}},
      {"FROM=DT1:0 TO=DT2:1 VIEW=1 IFSINGLE=1", {Variant::R8(90)}},  // DT2:1 itself is outside
      {"FROM=DT1:0 TO=DT2:1 VIEW=1 MLTLINE=1 REVERS=1 MAXCNT=3 PERIOD=1",
       {Variant::R8(90), Variant::R8(80), Variant::R8(70), Variant()}},
      {"FROM=DT1:0 TO=DT2:1 VIEW=1 MLTLINE=1 MAXCNT=2", {Variant::R8(10), Variant::R8(20), Variant()}},
      {"FROM=DT1:-1 TO=DT1:1 VIEW=1 MLTLINE=1 IFNO=3 IFNOTXT=\"нет\" PERIOD=1",
       {Variant::Str("нет"), Variant::R8(10), Variant()}},
      {"FROM=DT1:-1 TO=DT1:0 VIEW=2 IFNO=1", {Variant::Str("")}},
      {"FROM=DT1:-1 TO=DT1:0 VIEW=1 IFNO=7", {Variant::Str("0")}},
      {"FROM=DT2:5 TO=DT2:6 VIEW=1", {Variant::Str("0")}},
  };
  int column = 3;
  for (const auto& c : cases) Comment(s, 2, column++, P(11, c.keys));
  // 08:00 must be cut to midnight by TYPE=1: a link without TO reads one second only, and the
  // day's value is stored at 00:00.
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 1, 8))}, {2, static_cast<uint32_t>(Local(2024, 2, 9))}};
  ASSERT_EQ(Fill(), 1) << LogText();
  column = 3;
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.cells.size(); ++i) {
      EXPECT_EQ(At(s, 2 + static_cast<int>(i), column), c.cells[i]) << c.keys << " row " << i;
    }
    ++column;
  }
}

TEST_P(ReportFill, TooManyPeriodsAreCutAtTheSlotBuffer) {
  // No archive rows are stored for this parameter, so each slot is a gap and the cut can be read
  // off the coloured range.
  Parameter(103, 1, 12, 60);
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=5 DONTASK=0");
  // The link stands in row 1, so slot n is in row n and the last one kept is row 20000. That many
  // minutes cover 13 days 21 hours 20 minutes.
  Comment(s, 1, 2, P(12, "FROM=DT1:0 TO=DT1:2 VIEW=1 PERIOD=60 MLTLINE=1"));
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 7))}};
  ASSERT_EQ(Fill(), 1) << LogText();
  EXPECT_EQ(LogCount("Прогнозируется слишком большой размер выборки (>20000)"), 1);
  EXPECT_EQ(At(s, 20000, 2), Variant::Str("0"));
  EXPECT_TRUE(At(s, 20001, 2).IsEmpty());
  EXPECT_EQ(book.coloured, std::vector<std::string>{"B1:B20000"});
  EXPECT_TRUE(Logged(0, "Из БД Volmora прочитано 20000 значений"));
}

TEST_P(ReportFill, MarkerMomentsAndLabels) {
  // A machine whose locale writes dates its own way ("Fri Mar  1 00:00:00 2024").
  const char* was = std::getenv("LC_ALL");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string before = was ? was : "";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // The destructor also runs when an ASSERT leaves the test early, so later tests see the old
  // locale; a variable that was unset is removed rather than set to an empty text.
  struct Restore {
    std::string value;
    bool set;
    ~Restore() { set ? ::setenv("LC_ALL", value.c_str(), 1) : ::unsetenv("LC_ALL"); }
  } restore{before, was != nullptr};
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=2 DONTASK=0");
  Comment(s, 1, 2, "DATE=DT2 NAME=\"DT2\" TYPE=1 DONTASK=0");   // no date given: today
  Comment(s, 1, 3, "DATE=DT3 NAME=\"DT3\" TYPE=1 DONTASK=1");   // from its own cell
  Comment(s, 1, 4, "DATE=DT4 NAME=\"DT4\" TYPE=1 DONTASK=1");
  Put(s, 1, 3, Variant::R8(Ole(Local(2024, 1, 5, 13, 30))));
  Put(s, 1, 4, Variant::Str("за январь"));
  // Number 7 matches no marker, and the second entry for number 1 must not replace the first.
  settings.dates = {{7, 5}, {1, static_cast<uint32_t>(Local(2024, 3, 20, 9))}, {1, 9}};
  ASSERT_EQ(Fill(), 1) << LogText();
  ASSERT_EQ(tables.markers.size(), 4u);
  EXPECT_EQ(tables.markers[0].Mark, static_cast<uint32_t>(Local(2024, 3, 1))) << "the first DT1= date";
  EXPECT_EQ(tables.markers[1].Mark, static_cast<uint32_t>(Local(2024, 5, 17)));
  // DONTASK=1 takes the moment from the cell as it stands, 13:30 included, although TYPE=1 cuts a
  // given date to midnight.
  EXPECT_EQ(tables.markers[2].Mark, static_cast<uint32_t>(Local(2024, 1, 5, 13, 30))) << "not reduced";
  EXPECT_EQ(At(s, 1, 2), Variant::R8(Ole(Local(2024, 5, 17))));
  // Labels have the system's one date form, whatever the machine's locale says.
  EXPECT_EQ(tables.markers[0].Label, "01.03.2024 00:00:00");
  EXPECT_EQ(tables.markers[2].Label, "05.01.2024 13:30:00");
  EXPECT_EQ(tables.markers[3].Label, "за январь");
  EXPECT_TRUE(Logged(0, "use time marker DT1 (DT1) 01.03.2024 00:00:00")) << LogText();
  EXPECT_FALSE(Logged(0, "use time marker DT3"));
}

// A link that cannot be filled spoils its own cell only: the generator shows why there, in the
// link's no-data colour, the editor leaves the template's cell; every other link is filled.
TEST_P(ReportFill, ABadLinkSpoilsItsOwnCellOnly) {
  Values(102, {{Local(2024, 2, 1), 5}});
  Property(1, "ADDR", "Улица");
  // Both modes run over the same database and workbook, so sheets, log and tables are emptied for
  // the second, or results of the first could satisfy its checks.
  for (const bool generator : {true, false}) {
    SCOPED_TRACE(generator ? "generator" : "editor");
    book.Book().sheets.clear();
    s = Sheet("Отчёт");
    log.clear();
    tables = FillTables();
    Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0");
    Comment(s, 2, 1, "OID=1 FROM=DT1:0 NAME=\"Нет такого\" SN=0999 MEMIND=11 VIEW=1 IFNOCOLOR=65280");
    Comment(s, 3, 1, P(11, "FROM=DT1:0 VIEW=1"));
    Comment(s, 4, 1, P(11, "FROM=DT9:0 VIEW=1 IFNOCOLOR=255"));
    Comment(s, 5, 1, P(11, "FROM=DT1:0 VIEW=1"));
    Comment(s, 6, 1, "PROP=ADDR SN=0812345");
    Comment(s, 7, 1, "DSN=Volmora SELECT=\"NoSuchColumn\" FROM=\"Trend\"");
    Comment(s, 8, 1, "DSN=Volmora SELECT=\"Val\" FROM=\"Trend\" WHERE=\"DT>=[DT1:0]\"");
    settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 1))}};
    settings.mark_bad_links = generator;
    int bad = 0;
    const int filled = FillReport(book, settings, tables, &bad);
    EXPECT_EQ(At(s, 2, 1), Variant::Str("Несуществующий параметр!"));
    EXPECT_EQ(Colour(s, 2, 1), 65280u);
    EXPECT_EQ(At(s, 3, 1), Variant::R8(5));
    EXPECT_EQ(At(s, 5, 1), Variant::R8(5)) << "the links after the bad one are filled";
    EXPECT_EQ(At(s, 6, 1), Variant::Str("Улица"));
    EXPECT_TRUE(Logged(2, "Date DT9 not found")) << LogText();
    // Rows 3 and 5 make the two; the 5 that a query writes into row 8 in the generator is not
    // counted.
    EXPECT_TRUE(Logged(0, "Из БД Volmora прочитано 2 значений")) << LogText();
    if (generator) {
      EXPECT_EQ(filled, 1) << LogText();
      EXPECT_EQ(bad, 3) << "no such parameter, no such marker, a query that fails";
      EXPECT_EQ(At(s, 4, 1), Variant::Str("Date DT9 not found"));
      EXPECT_EQ(Colour(s, 4, 1), 255u);
      std::string query_error = At(s, 7, 1).AsText();
      // An engine may change the case of an unquoted name in its message, hence the search in
      // lower case. The cast is needed because tolower is undefined for negative values other than
      // EOF, which bytes of UTF-8 text can give.
      for (char& ch : query_error) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(query_error.find("nosuchcolumn"), std::string::npos) << query_error;
      EXPECT_EQ(At(s, 8, 1), Variant::R8(5)) << "the query after the failed one is filled";
      EXPECT_TRUE(Logged(2, "3 links of the report could not be filled: their cells show why")) << LogText();
    } else {
      EXPECT_EQ(filled, 0) << "the editor's generation ends at a query that fails";
      EXPECT_EQ(LogCount("could not be filled"), 0) << LogText();
      EXPECT_TRUE(At(s, 4, 1).IsEmpty()) << "the editor skips the link and keeps the template's cell";
      EXPECT_TRUE(At(s, 7, 1).IsEmpty());
    }
  }
}

TEST_P(ReportFill, RepollPassesWriteAgainAndTheTraceRecordsTheReads) {
  Values(101, {{Local(2024, 2, 1), 5}});
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0");
  Comment(s, 2, 1, P(10, "FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 PERIOD=1800"));
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 1))}};
  settings.trace_file = Home() + "/trace.xml";
  int passes = 0;
  // Called after a pass with the tables it filled; true asks for another pass, false ends the
  // fill.
  settings.repoll = [&](FillTables& t) {
    // Only 00:00 has a value at first, so the gap starts at 00:30; once that value is added,
    // minute 60 rolls over to 01:00.
    EXPECT_EQ(t.cells[0].Missing.first, static_cast<uint32_t>(Local(2024, 2, 1, 0, passes == 0 ? 30 : 60)));
    EXPECT_EQ(t.cells[0].Missing.second, static_cast<uint32_t>(Local(2024, 2, 1, 23, 30)));
    if (++passes == 1) Values(101, {{Local(2024, 2, 1, 0, 30), 6}});
    return passes == 1;
  };
  ASSERT_EQ(Fill(), 1) << LogText();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(book.RangeWrites(), 2);
  EXPECT_EQ(At(s, 3, 1), Variant::R8(6)) << "the second pass reads what the re-poll brought";
  // Two passes of 48 slots.
  EXPECT_TRUE(Logged(0, "Из БД Volmora прочитано 96 значений"));
  std::string trace = testing_support::ReadFile(settings.trace_file);
  EXPECT_NE(trace.find("v=\"6\""), std::string::npos) << trace.substr(0, 500);
}

TEST_P(ReportFill, RowsWithoutAValueAreGaps) {
  // Written as plain SQL because Values() takes doubles and cannot store a NULL.
  Exec(data, "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) VALUES (101, " + std::to_string(Local(2024, 2, 1)) +
                 ", NULL, 0, 0)");
  Values(101, {{Local(2024, 2, 1, 0, 30), 2}});
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0");
  Comment(s, 2, 1, P(10, "FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 PERIOD=1800"));
  // PERIOD=0 makes no slots: rows are laid out as they come, so the NULL row takes row 2 and its
  // IFNO text.
  Comment(s, 2, 2, P(10, "FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 PERIOD=0 IFNO=2"));
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 1))}};
  ASSERT_EQ(Fill(), 1) << LogText();
  EXPECT_EQ(At(s, 2, 1), Variant::Str("0"));
  EXPECT_EQ(At(s, 3, 1), Variant::R8(2));
  EXPECT_EQ(At(s, 2, 2), Variant::Str("#err#")) << "rows one by one: the empty row is a gap";
  EXPECT_EQ(At(s, 3, 2), Variant::R8(2));
}

TEST_P(ReportFill, AFullTemplateWritesOneRangePerLink) {
  // 3,001 links of 48 half-hour values each, one row per link; the last one is refused.
  Series(101, Local(2024, 2, 1), Local(2024, 2, 2), 1800);
  Comment(s, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0");
  // SPLIT=1 starts a new column after each value, so a link fills columns 1 to 48 of its own row.
  // The first 3,000 links end in row 3001; the one in row 3002 is past the limit.
  for (int i = 0; i < 3001; ++i) {
    Comment(s, 2 + i, 1, P(10, "FROM=DT1:0 TO=DT1:1 VIEW=1 PERIOD=1800 MLTLINE=1 SPLIT=1 KOEF=1"));
  }
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 1))}};
  ASSERT_EQ(Fill(), 1) << LogText().substr(0, 2000);
  EXPECT_EQ(book.RangeWrites(), 3000);
  EXPECT_EQ(book.selects, 1) << "one sheet, selected once";
  EXPECT_EQ(book.values, 1) << "the marker only";
  EXPECT_EQ(book.colours, 0);
  EXPECT_EQ(At(s, 2, 48), Variant::R8(48));
  EXPECT_EQ(At(s, 3001, 1), Variant::R8(1));
  EXPECT_TRUE(At(s, 3002, 1).IsEmpty());
  EXPECT_TRUE(Logged(2, "VerifLinks():  nCellDB>=3000"));
  EXPECT_TRUE(Logged(0, "Из БД Volmora прочитано 144000 значений"));
}

}  // namespace
}  // namespace kalvor::filltest
