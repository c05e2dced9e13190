// A report filled in a real headless Calc through the facade's own fill entry, its values, texts
// and colours read back; and a template of many one-row links.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/volmora.h"
#include "report_generator/fill/tests/fill_fixture.h"
#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"

namespace kalvor::filltest {
namespace {

using vauto::Variant;

uint32_t ColourOf(vsheet::xOffice& office, const std::string& cell) {
  vsheet::CalcApp& calc = *office.Calc();
  calc.SelectCellByName(cell);
  vsheet::AutoValue colour = calc.AutoWrap(calc.cell, vauto::DISPATCH_PROPERTYGET, "CharColor");
  sal_Int32 n = -1;
  colour.Any() >>= n;
  return static_cast<uint32_t>(n);
}

// The text a cell shows (its value in its number format).
std::string ShownText(vsheet::xOffice& office, const std::string& cell) {
  vsheet::CalcApp& calc = *office.Calc();
  calc.SelectCellByName(cell);
  rtl::OUString text;
  calc.Call(calc.cell, "getString").Any() >>= text;
  return text.toUtf8().getStr();
}

// Whether a column is at least as wide as its contents need (no "###" in the office's window);
// the column is left as it was.
bool WideEnough(vsheet::xOffice& office, int column0) {
  vsheet::CalcApp& calc = *office.Calc();
  vsheet::AutoValue columns = calc.Call(calc.sheet, "getColumns");
  vsheet::AutoValue column = calc.Call(columns, "getByIndex", {css::uno::Any(sal_Int32(column0))});
  sal_Int32 width = 0, needed = 0;
  calc.GetProp(column, "Width").Any() >>= width;
  calc.PutProp(column, "OptimalWidth", css::uno::Any(true));
  calc.GetProp(column, "Width").Any() >>= needed;
  calc.PutProp(column, "Width", css::uno::Any(width));
  return width >= needed;
}

class CalcFill : public FillTest {
 protected:
  void SetUp() override {
    FillTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Device(1, 7, "0812345");
    Parameter(101, 1, 10, 1800);
    Parameter(102, 1, 11, 1);
    Property(1, "ADDR", "ул. Садовая, 5");
  }
};
VOLMORA_ON_BOTH_ENGINES(CalcFill);

TEST_P(CalcFill, ATemplateIsFilledAndReadBack) {
  std::vector<std::pair<int64_t, double>> days;
  for (int d = 1; d <= 31; ++d) {
    if (d != 5) days.emplace_back(Local(2024, 3, d), d + 0.25);
  }
  Values(102, days);
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  const std::string link = "OID=1 NAME=\"Энергия\" SN=0812345 MEMIND=11 PERIOD=1 ";
  office.SetComment("A1", "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0", false);
  office.SetComment("B3", link + "FROM=DT1:0 TO=DT1:1 VIEW=4 MLTLINE=1 SPLIT=0 IFNO=3 IFNOTXT=\"нет\"", false);
  office.SetComment("E3", link + "FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 SPLIT=10 IFNOCOLOR=16711680", false);
  office.SetComment("J3", link + "FROM=DT1:0 TO=DT1:1 VIEW=1 NEWPERIOD=-1 FUNC=7 KOEF=2", false);
  office.SetComment("J5", "PROP=ADDR SN=0812345", false);
  // The time of the month's first half-hour value: a date with its time of day.
  Values(101, {{Local(2024, 3, 1, 0, 30), 7}});
  office.SetComment("M3", "OID=1 NAME=\"p\" SN=0812345 MEMIND=10 PERIOD=1800 FROM=DT1:0 TO=DT1:1 VIEW=2", false);
  office.SetComment("J7",
                    "DSN=Volmora SELECT=\"DT,Val\" FROM=\"Trend\" WHERE=\"ObjId=102 AND DT>=[DT1:0] AND DT<[DT1:0]+"
                    "86400*3\" ORDERBY=\"DT\" ASTIME=1 LIMIT=0 SHIFT=-1",
                    false);
  office.SetValue("J8", Variant::Str("под запросом"));
  office.SetComment("C40", "просто заметка", false);

  FillTables tables;
  FillSettings run = settings;
  run.rid = 12;
  run.dates = {{1, static_cast<uint32_t>(Local(2024, 3, 20))}};
  ASSERT_EQ(FillReport(office, run, tables), 1) << LogText();

  office.SelectSheet(1);
  EXPECT_EQ(office.GetValue("A1"), Variant::R8(Second2OleDate(static_cast<uint32_t>(Local(2024, 3, 1)))));
  // VIEW 4: time, then value; 31 days with the 5th missing.
  EXPECT_EQ(office.GetValue("B3"), Variant::R8(Second2OleDate(static_cast<uint32_t>(Local(2024, 3, 1)))));
  EXPECT_EQ(office.GetValue("C3"), Variant::R8(1.25));
  EXPECT_EQ(office.GetValue("B7"), Variant::Str("нет"));
  EXPECT_EQ(office.GetValue("C7"), Variant::Str("нет"));
  EXPECT_EQ(office.GetValue("C33"), Variant::R8(31.25));
  EXPECT_TRUE(office.GetValue("C34").IsEmpty());
  // The no-data colour 255 (0x00BBGGRR) is red in Calc's RGB.
  EXPECT_EQ(ColourOf(office, "C7"), 0xFF0000u);
  EXPECT_EQ(ColourOf(office, "B7"), 0xFF0000u);
  EXPECT_NE(ColourOf(office, "C6"), 0xFF0000u);
  // SPLIT 10: four groups of ten rows, the last with one value.
  EXPECT_EQ(office.GetValue("E3"), Variant::R8(1.25));
  EXPECT_EQ(office.GetValue("E7"), Variant::Str("0"));
  EXPECT_EQ(ColourOf(office, "E7"), 0x0000FFu) << "IFNOCOLOR 0xFF0000 is blue";
  EXPECT_EQ(office.GetValue("F3"), Variant::R8(11.25));
  EXPECT_EQ(office.GetValue("H3"), Variant::R8(31.25));
  EXPECT_TRUE(office.GetValue("H4").IsEmpty());
  EXPECT_TRUE(office.GetValue("I3").IsEmpty());
  double sum = 0;
  for (const auto& d : days) {
    if (d.first < Local(2024, 4, 1)) sum += d.second;
  }
  EXPECT_EQ(office.GetValue("J3"), Variant::R8(2 * sum));
  EXPECT_EQ(office.GetValue("J5"), Variant::Str("ул. Садовая, 5"));
  // The query's three rows, the first column as dates; the cell below moved down.
  EXPECT_EQ(office.GetValue("J7"), Variant::R8(Second2OleDate(static_cast<uint32_t>(Local(2024, 3, 1)))));
  EXPECT_EQ(office.GetValue("K7"), Variant::R8(1.25)) << "a number";
  EXPECT_EQ(office.GetValue("K9"), Variant::R8(3.25));
  EXPECT_EQ(office.GetValue("J10"), Variant::Str("под запросом"));
  // Its time column shows dates like the other date cells, in a column wide enough for them.
  EXPECT_EQ(ShownText(office, "J7"), "01.03.2024");
  EXPECT_EQ(ShownText(office, "B3"), "01.03.2024");
  EXPECT_TRUE(WideEnough(office, 9)) << "column J";
  EXPECT_TRUE(WideEnough(office, 1)) << "column B";
  EXPECT_EQ(ShownText(office, "M3"), "01.03.2024 00:30:00");
  EXPECT_TRUE(WideEnough(office, 12)) << "column M";
  EXPECT_TRUE(Logged(1, "ScanComment() warning on")) << LogText();
}

// Every link one row of 48 values, written as one range each and gathered by the facade. (The
// in-memory tests count the calls of a 3,000-link fill; the benchmark times one in Calc.)
TEST_P(CalcFill, ManyLinksOfARowEach) {
  Series(101, Local(2024, 2, 1), Local(2024, 2, 2), 1800);
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetComment("A1", "DATE=DT1 NAME=\"DT1\" TYPE=1 DONTASK=0", false);
  const std::string link =
      "OID=1 NAME=\"p\" SN=0812345 MEMIND=10 PERIOD=1800 FROM=DT1:0 TO=DT1:1 VIEW=1 MLTLINE=1 SPLIT=1";
  for (int i = 0; i < 300; ++i) office.SetComment("A" + std::to_string(i + 2), link, false);
  settings.dates = {{1, static_cast<uint32_t>(Local(2024, 2, 1))}};
  ASSERT_EQ(FillReport(office, settings, tables), 1) << LogText().substr(0, 2000);
  EXPECT_EQ(tables.cells.size(), 300u);
  office.SelectSheet(1);
  EXPECT_EQ(office.GetValue("A2"), Variant::R8(1));
  EXPECT_EQ(office.GetValue("AV2"), Variant::R8(48));
  EXPECT_EQ(office.GetValue("X151"), Variant::R8(24));
  EXPECT_EQ(office.GetValue("AV301"), Variant::R8(48));
  EXPECT_TRUE(office.GetValue("AW301").IsEmpty());
  EXPECT_TRUE(office.GetValue("A302").IsEmpty());
}

}  // namespace
}  // namespace kalvor::filltest
