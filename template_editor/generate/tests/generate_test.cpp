// The editor's generation on both engines with the test workbook: the parameter-link fill's
// cases, query, property and write-back links, the dates asked or read, the final state.
#include <gtest/gtest.h>

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/other_links.h"
#include "appbase/template_links/query_link.h"
#include "appbase/template_links/time_marker.h"
#include "template_editor/generate/generate_report.h"
#include "template_editor/storage/tests/tavrin_fixture.h"

namespace tavrin::test {
namespace {

// Runs the editor's report generation on a prepared sheet and compares the cells, the archive rows
// and the user messages with what the links should give. A test writes link texts into cell
// comments and values into the data archive, then calls Run, which hands the fixture's workbook,
// session, UI stub and template state to GenerateReport. That state lives as long as the test, so
// a second Run sees the cells, progress lines and flags left by the first. Interval links name
// marker D1, so a test must place that marker before it runs.
std::string Marker(int n, const std::string& name, int type, int dont_ask) {
  vlinks::dtdef m;
  m.Number = n;
  m.Name = name;
  m.Type = type;
  m.Query = "Дата";
  m.DontAsk = dont_ask;
  return vlinks::ComposeTimeMarker(m);
}

class Generate : public TavrinTest {
 protected:
  void SetUp() override {
    TavrinTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // setup would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    Device(1, "0812345");
    Parameter(10, 1, 10, 1800);
    Parameter(11, 1, 11, 1);
    sheet = Sheet("Отчёт");
    t.RepId = 4;
    t.TemplateName = "Баланс";
    // Batch is the default here, so markers are not asked; a test of the dialogs has to switch it
    // off before Run.
    session.batch = true;
  }

  // A parameter link of ObjId 10 over day D1 (FROM D1:0, TO D1:1) shaped by `shape`.
  vlinks::celldef Link(uint32_t oid = 10) {
    // With D1 on 5 March the interval runs from 5 March 00:00 to 6 March 00:00, because ToShift
    // moves the end by one unit of the marker, a day. Fields left alone keep the celldef defaults,
    // and several expectations below depend on them.
    vlinks::celldef c;
    c.ObjId = oid;
    c.SN = "0812345";
    c.MemInd = oid == 10 ? 10 : 11;
    c.FromName = "D1";
    c.ToName = "D1";
    c.ToShift = 1;
    c.Name = "P";
    return c;
  }
  void Place(int row, int column, const vlinks::celldef& c) { Comment(sheet, row, column, vlinks::ComposeCellLink(c)); }

  // Marker D1 (a day, not asked) holding 5 March 2024.
  void Day() {
    Comment(sheet, 1, 1, Marker(1, "D1", 1, 1));
    // The marker is not asked, so the date in its own cell decides the interval; an OLE date
    // without a time part means midnight.
    Put(sheet, 1, 1, vauto::Variant::Date(Ole(2024, 3, 5)));
  }

  GenerateOutcome Run() {
    // Fresh tables for each run keep the links collected by one run out of the next.
    vlinks::LinkTables tables;
    return GenerateReport(book, session, ui, t, tables);
  }

  int sheet = 0;
};

// A multi-line link with a fixed period gives one row per step, whether or not a value exists.
// Half hour k lands in row 3 + k, so the day fills rows 3 to 50.
TEST_P(Generate, HalfHoursOfADayFillFortyEightRowsWithGapsMarked) {
  Day();
  std::vector<std::pair<int64_t, double>> v;
  for (int k = 0; k < 48; ++k) {
    // Half hour 4, which is 02:00, gets no value and must show as a gap in row 7 without moving
    // the later rows up.
    if (k != 4) v.emplace_back(Local(2024, 3, 5) + k * 1800, k);
  }
  v.emplace_back(Local(2024, 3, 5, 5, 10), 100);  // a second value in the half hour of 05:00
  Values(10, v);
  vlinks::celldef c = Link();
  c.MultiLine = true;
  c.Period = 1800;
  c.View = 1;
  // Selects the error mark for a gap; a link that leaves IfNo alone shows 0 instead, as the cases
  // of the next test expect.
  c.IfNo = 2;
  Place(3, 2, c);

  const GenerateOutcome g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  // 47 regular values and the extra one at 05:10; the count is of values read, not of rows filled.
  EXPECT_EQ(g.values_read, 48);
  EXPECT_EQ(At(sheet, 3, 2).AsDouble(), 0);
  EXPECT_EQ(At(sheet, 3 + 4, 2).Text(), "#err#");
  EXPECT_EQ(Colour(sheet, 3 + 4, 2), 255u);
  // 05:10 belongs to the step starting at 05:00, number 10, so the cell holds 10 + 100.
  EXPECT_EQ(At(sheet, 3 + 10, 2).AsDouble(), 110) << "two values of one half hour are added";
  EXPECT_EQ(At(sheet, 3 + 47, 2).AsDouble(), 47);
  // The end of the interval is exclusive: 6 March 00:00 would be step 48 and gets no row.
  EXPECT_TRUE(At(sheet, 3 + 48, 2).IsEmpty());
  EXPECT_TRUE(t.ViewMode);
  EXPECT_FALSE(t.Modified);
  ASSERT_EQ(ui.progress.size(), 1u);
  // rfind with position 0 tests for a prefix; the elapsed time that follows differs from run to
  // run and is not compared.
  EXPECT_EQ(ui.progress[0].rfind("Отчет готов: Время ", 0), 0u) << ui.progress[0];
  EXPECT_NE(ui.progress[0].find(" s;  Прочитано 48 значений"), std::string::npos) << ui.progress[0];
  EXPECT_FALSE(book.IsSheetProtected()) << "a batch run never protects the sheets";
}

// Seven links stand side by side in row 3, from column 2 on, and are filled by one run. Each case
// changes a fresh Link, so the cases share only the day and its four values.
TEST_P(Generate, ParameterLinkShapes) {
  Day();
  // The values are chosen so that each case gives a recognisable number: the day adds up to 10,
  // the first hour to 1 + 2 = 3, and the last hour holds only the 4.
  Values(10, {{Local(2024, 3, 5, 0, 0), 1}, {Local(2024, 3, 5, 0, 30), 2}, {Local(2024, 3, 5, 22, 30), 3},
              {Local(2024, 3, 5, 23, 30), 4}});
  struct Case {
    const char* what;
    std::function<void(vlinks::celldef&)> shape;
    std::vector<vauto::Variant> column;  // the cells from the link's row down
  } cases[] = {
      {"one aggregate times KOEF",
       [](vlinks::celldef& c) {
         // -1 makes the whole interval one step, so the result is (1 + 2 + 3 + 4) * 2 = 20.
         c.NewPeriod = -1;
         c.Func = 7;
         c.Koef = 2;
         c.View = 1;
       },
       {vauto::Variant::R8(20)}},
      {"the last whole hour before TO",
       [](vlinks::celldef& c) {
         c.NewPeriod = 3600;
         c.Func = 7;
         // IfSingle 1 takes the last step, 23:00 to 24:00, while 0 in the next case takes the
         // first, 00:00 to 01:00.
         c.IfSingle = 1;
         c.View = 1;
       },
       {vauto::Variant::R8(4)}},
      {"the first hour after FROM",
       [](vlinks::celldef& c) {
         c.NewPeriod = 3600;
         c.Func = 7;
         c.IfSingle = 0;
         c.View = 1;
       },
       {vauto::Variant::R8(3)}},
      {"the latest three of the parameter's 48 half hours, newest first",
       [](vlinks::celldef& c) {
         // No Period is set, so the steps are the parameter's own 1800 seconds. Backwards from
         // midnight they are 23:30 with 4, 23:00 without a value and so 0, and 22:30 with 3;
         // MaxCnt then stops the column and the fourth cell stays empty.
         c.MultiLine = true;
         c.Revers = 1;
         c.MaxCnt = 3;
         c.View = 1;
       },
       {vauto::Variant::R8(4), vauto::Variant::R8(0), vauto::Variant::R8(3), vauto::Variant()}},
      {"the last value of the interval",
       [](vlinks::celldef& c) {
         c.IfSingle = 1;
         c.View = 1;
       },
       {vauto::Variant::R8(4)}},
      {"no value at all shows the no-data text",
       [](vlinks::celldef& c) {
         // Moves the interval to 8 March 00:00 up to 9 March 00:00, where nothing is stored.
         c.FromShift = 3;
         c.ToShift = 4;
         c.IfNo = 3;
         c.IfNoText = "нет";
         c.View = 1;
       },
       {vauto::Variant::Str("нет")}},
      {"TO before FROM shows no data",
       [](vlinks::celldef& c) {
         c.MultiLine = true;
         c.Period = 1800;
         // The end becomes 4 March, a day before the start. The link still writes its cell, with
         // the 0 of the default IfNo.
         c.ToShift = -1;
         c.View = 1;
       },
       {vauto::Variant::R8(0)}},
  };
  int column = 2;
  for (const Case& k : cases) {
    vlinks::celldef c = Link();
    k.shape(c);
    Place(3, column++, c);
  }
  const GenerateOutcome g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  // The columns are counted again from 2 in the same order, which pairs each case with the link
  // placed for it.
  column = 2;
  for (const Case& k : cases) {
    for (size_t r = 0; r < k.column.size(); ++r) {
      const vauto::Variant got = At(sheet, 3 + static_cast<int>(r), column);
      // Comparing as text lets one check serve numbers, strings and the empty cell.
      EXPECT_EQ(got.AsText(), k.column[r].AsText()) << k.what << ", row " << r;
    }
    ++column;
  }
}

TEST_P(Generate, QueryAndPropertyLinks) {
  Day();
  // With the device from SetUp there are three rows for the query, one more than its limit.
  Device(2, "0812346");
  Device(3, "77");
  Property(1, "ADDR", "ул. Ленина, 1");
  vlinks::QueryLink q;
  q.Select = "SerialNumb";
  q.From = "TB_Devices";
  // Without an order the engines could return the devices in different sequences, and the row
  // checks would not hold on both.
  q.OrderBy = "DevId";
  q.Limit = 2;
  q.AsTime = 0;
  Comment(sheet, 5, 1, vlinks::ComposeQueryLink(q));
  Comment(sheet, 3, 3, vlinks::ComposePropLink("ADDR", "0812345"));
  Comment(sheet, 3, 4, vlinks::ComposePropLink("ADDR", "77"));
  // Put into the SQL text, these quotes would change the condition; passed as a value, the serial
  // matches no device.
  Comment(sheet, 3, 5, vlinks::ComposePropLink("ADDR", "x' OR '1'='1"));
  const GenerateOutcome g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  EXPECT_EQ(At(sheet, 5, 1).Text(), "0812345");
  EXPECT_EQ(At(sheet, 6, 1).Text(), "0812346");
  // The limit keeps two rows, and the row after them reports the overflow instead of dropping the
  // third device silently.
  EXPECT_EQ(At(sheet, 7, 1).Text(), "-- row limit (2) overflow (3) --");
  EXPECT_EQ(At(sheet, 3, 3).Text(), "ул. Ленина, 1");
  EXPECT_EQ(At(sheet, 3, 4).Text(), "(none)");
  EXPECT_EQ(At(sheet, 3, 5).Text(), "(none)") << "a serial number is a value, never SQL";
}

// The editor's generation runs the report generator's fill: a stored row without a value is a
// gap, a property link keeps its place under a query that pushes the cells below it down, and
// a query link without ASTIME or SHIFT reads them as 0 (no date column, no cells moved).
TEST_P(Generate, TheSharedFillKeepsGapsAndPlaces) {
  Day();
  Device(2, "0812346");
  Property(1, "ADDR", "ул. Ленина, 1");
  Values(10, {{Local(2024, 3, 5, 0, 0), 1}, {Local(2024, 3, 5, 1, 0), 3}});
  // The NULL goes in by SQL because the pairs given to Values carry numbers. It lies at 00:30,
  // between the two real values.
  Exec(data, "INSERT INTO Trend (ObjId, DT, Val, Attr, TmEnter) VALUES (10, " + std::to_string(Local(2024, 3, 5, 0, 30)) +
                 ", NULL, 0, 0)");
  vlinks::celldef c = Link();
  c.MultiLine = true;
  c.Period = 1800;
  c.View = 1;
  c.IfNo = 2;
  Place(3, 2, c);
  vlinks::QueryLink q;
  q.Select = "SerialNumb";
  q.From = "TB_Devices";
  q.OrderBy = "DevId";
  // The query returns two rows: the first takes the link's own row 3, the second pushes the
  // property link from row 4 to row 5.
  q.Shift = true;
  Comment(sheet, 3, 4, vlinks::ComposeQueryLink(q));
  Comment(sheet, 4, 4, vlinks::ComposePropLink("ADDR", "0812345"));
  // Written by hand so that ASTIME and SHIFT are truly absent from the link text.
  Comment(sheet, 3, 6, "DSN=VolmoraCNF SELECT=\"SerialNumb\" FROM=\"TB_Devices\" ORDERBY=\"DevId\"");
  Put(sheet, 5, 6, vauto::Variant::Str("под запросом"));

  const GenerateOutcome g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  struct Case {
    const char* what;
    int row, column;
    std::string text;
  } cases[] = {
      {"a value", 3, 2, "1"},
      {"a stored row without a value is a gap", 4, 2, "#err#"},
      {"the value after the gap", 5, 2, "3"},
      {"the query's first row", 3, 4, "0812345"},
      {"the query's second row", 4, 4, "0812346"},
      {"the property link, pushed below the query's rows", 5, 4, "ул. Ленина, 1"},
      {"a query without ASTIME and SHIFT", 4, 6, "0812346"},
      {"the cell under it stays in its place", 5, 6, "под запросом"},
  };
  for (const Case& k : cases) EXPECT_EQ(At(sheet, k.row, k.column).AsText(), k.text) << k.what;
  EXPECT_EQ(Colour(sheet, 4, 2), 255u);
}

// The same sheet is generated twice, first without and then with rtDataEdit. Generation completes
// both times; only the archive and the messages differ.
TEST_P(Generate, WriteBackNeedsTheDataEditRight) {
  Day();
  Comment(sheet, 3, 1, vlinks::ComposeWriteLink(11, 0));
  for (int r = 0; r < 5; ++r) {
    // The column holds 10, 11, "abc", 13, 14. The text in the middle shows that a bad row is
    // skipped and the rows below it are still written.
    Put(sheet, 3 + r, 1, r == 2 ? vauto::Variant::Str("abc") : vauto::Variant::R8(10 + r));
    Put(sheet, 3 + r, 2, vauto::Variant::Date(Ole(2024, 3, 1 + r)));
  }
  const uint32_t from = static_cast<uint32_t>(Local(2024, 2, 1)), to = static_cast<uint32_t>(Local(2024, 4, 1));

  session.rights = rtReports;
  GenerateOutcome g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  EXPECT_TRUE(Trend(data, 11, from, to).empty());
  EXPECT_EQ(ui.progress.size(), 2u) << "one line says why nothing was written";

  session.rights = rtReports | rtDataEdit;
  // Run appends to the progress lines, so the first run's lines are dropped before the last one is
  // checked.
  ui.progress.clear();
  g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  EXPECT_EQ(g.written_back, 4);
  EXPECT_EQ(g.skipped_rows, 1);
  const std::vector<std::string> rows = Trend(data, 11, from, to);
  ASSERT_EQ(rows.size(), 4u);
  // A row's text begins with its time, up to the first space; the first must be 1 March, the date
  // beside the value 10.
  EXPECT_EQ(rows[0].substr(0, rows[0].find(' ')), std::to_string(Local(2024, 3, 1)));
  EXPECT_NE(ui.progress.back().find("1 строк не записано"), std::string::npos) << ui.progress.back();
}

TEST_P(Generate, AskedDatesAreWrittenIntoTheirCells) {
  session.batch = false;
  Comment(sheet, 1, 1, Marker(1, "D1", 1, 0));  // asked; its text label offers no date
  Put(sheet, 1, 1, vauto::Variant::Str("Дата отчёта"));
  Values(10, {{Local(2024, 3, 5, 12), 7}});
  vlinks::celldef c = Link();
  c.IfSingle = 1;
  c.View = 1;
  Place(3, 2, c);

  // Cancelled, then No: nothing is filled, the cell holds today's date.
  ui.answers = {vlinks::Answer::kNo};
  GenerateOutcome g = Run();
  EXPECT_FALSE(g.completed);
  EXPECT_TRUE(At(sheet, 3, 2).IsEmpty());
  // 17 May 2024 is the date the fixture uses as today.
  EXPECT_DOUBLE_EQ(At(sheet, 1, 1).AsDouble(), Ole(2024, 5, 17));
  EXPECT_FALSE(t.ViewMode);
  EXPECT_FALSE(ui.Shown("Ошибка преобразования даты"));

  // A date chosen: written into the cell and used.
  ui.dates = {Ole(2024, 3, 5)};
  // Clears the first run's boxes so that the check for the finished message sees only the second
  // run.
  ui.boxes.clear();
  g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  EXPECT_DOUBLE_EQ(At(sheet, 1, 1).AsDouble(), Ole(2024, 3, 5));
  EXPECT_EQ(At(sheet, 3, 2).AsDouble(), 7);
  EXPECT_TRUE(ui.Shown("Отчет готов"));
  EXPECT_TRUE(book.IsSheetProtected());
  // The counter is not reset between the runs, so it covers the cancelled one too.
  EXPECT_EQ(ui.save_questions, 2);
}

// The marker is of the asked kind and its cell is empty, but a batch run has nobody to ask. It
// writes the current day into the cell, and the value stored at 09:00 of that day falls inside the
// link's interval.
TEST_P(Generate, BatchMarkersThatWouldBeAskedTakeTheCurrentTime) {
  Comment(sheet, 1, 1, Marker(1, "D1", 1, 0));
  Values(10, {{Local(2024, 5, 17, 9), 5}});
  vlinks::celldef c = Link();
  c.IfSingle = 1;
  c.View = 1;
  Place(3, 2, c);
  const GenerateOutcome g = Run();
  ASSERT_TRUE(g.completed) << g.error;
  EXPECT_DOUBLE_EQ(At(sheet, 1, 1).AsDouble(), Ole(2024, 5, 17));
  EXPECT_EQ(At(sheet, 3, 2).AsDouble(), 5);
}

// TEST_P only defines the test bodies; they run once the suite is instantiated with its engines.
VOLMORA_ON_BOTH_ENGINES(Generate);

}  // namespace
}  // namespace tavrin::test
