// The facade's contract on a real headless Calc, and what is Calc's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/os/ascii_text.h"
#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "report_generator/spreadsheet/tests/contract_suite.h"

namespace vsheet::testing {
namespace {

// Runs the shared contract on a real Calc through CalcBackend, then checks what holds for Calc
// alone: comment collection, formula results, file formats, the calls without effect and column
// formatting. CalcBackend and nearly all the tests use the office from SharedCalc, so they begin
// with a new or opened workbook; one test starts its own office to record the messages it logs.
// Where the facade has no getter, a test goes through Calc() and reads the property from the cell
// selected there.
struct CalcBackend {
  TempDir dir;
  Spreadsheet& Book() { return SharedCalc(); }
  std::string File(const std::string& name) const { return dir.File(name); }
  uint32_t ColourOf(const std::string& cell) {
    CalcApp& calc = *SharedCalc().Calc();
    // CalcApp counts sheets from 0, so this is the facade's sheet 1.
    calc.SelectSheet(0);
    calc.SelectCellByName(cell);
    AutoValue colour = calc.AutoWrap(calc.cell, vauto::DISPATCH_PROPERTYGET, "CharColor");
    // If the property cannot be read, n stays -1 and the result is 0xFFFFFF, which matches neither
    // colour the contract expects.
    sal_Int32 n = -1;
    colour.Any() >>= n;
    // Calc's 0xRRGGBB read back in the facade's 0x00BBGGRR.
    const uint32_t rgb = static_cast<uint32_t>(n);
    // Red and blue change places and green stays: Calc's blue 0x0000FF becomes 0xFF0000.
    return (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
  }
};

using Backends = ::testing::Types<CalcBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Calc, SpreadsheetContract, Backends);

// A sheet's comments come from the office in one call (a function run inside it), cells and
// texts as the collection holds them; the walk one comment at a time is only the fallback.
TEST(CalcSide, ASheetsCommentsAreCollectedInOneCall) {
  // Declared before the office, so the list is still there for messages logged while the office
  // shuts down.
  std::vector<std::string> warnings;
  // The log callback is given to the constructor, which is why this test cannot use the shared
  // office.
  xOffice office(1, OperatorOfficeOptions(), [&](int, const std::string& text) { warnings.push_back(text); });
  ASSERT_TRUE(office.Started()) << office.LastErrorText();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetComment("B3", "OID=1 NAME=\"Энергия\"", false);
  // Covers a column with two letters and a text with a line break.
  office.SetComment("AA7", "строка 1\nстрока 2", false);
  office.SetComment("C1", "x y", false);
  std::map<std::string, std::string> seen;
  for (bool more = office.FindFirstComment(); more; more = office.FindNextComment()) {
    seen[office.GetCommentCellA1() + " " + office.GetCommentCellRC()] = office.GetCommentText();
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"$B$3 R3C2", "OID=1 NAME=\"Энергия\""},
                                                      {"$AA$7 R7C27", "строка 1\nстрока 2"},
                                                      {"$C$1 R1C3", "x y"}}));
  // Any logged message fails the test, so a switch to the slower walk cannot go unnoticed even
  // though its results would be the same.
  EXPECT_EQ(warnings, std::vector<std::string>()) << "no fallback to one call per comment";
  office.SelectSheet(1);
  office.SetComment("B3", "", false);
  office.SetComment("AA7", "", false);
  office.SetComment("C1", "", false);
  EXPECT_FALSE(office.FindFirstComment());
}

TEST(CalcSide, FormulaResultsComeBackAsTheirKind) {
  xOffice& office = SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetValue("A1", vauto::Variant::R8(4));
  office.SetFormula("B1", "=A1*2");
  office.SetFormula("C1", "=\"n\"&A1");
  office.SetFormula("D1", "=1/0");
  EXPECT_EQ(office.GetValue("B1"), vauto::Variant::R8(8));
  EXPECT_EQ(office.GetValue("C1"), vauto::Variant::Str("n4"));
  // The division by zero comes back as an error value; reading it does not raise.
  EXPECT_EQ(office.GetValue("D1").Type(), vauto::VT_ERROR);
}

TEST(CalcSide, OperationsThatCalcDoesNotHaveDoNothing) {
  xOffice& office = SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetValue("A1", vauto::Variant::R8(1));
  office.Calculate();
  office.SetUserControl(true);
  office.SetDisplayAlerts(false);
  office.CloseWorkbook();
  office.CloseWorkbooks();
  // This is the shared office, so it has to keep running after Quit for the tests that follow.
  office.Quit();
  office.ReleaseObjects();
  EXPECT_EQ(office.RunMacro("Macro1"), vauto::Variant::I4(0));
  EXPECT_EQ(office.GetValue("A1"), vauto::Variant::R8(1));  // the workbook is still there
  EXPECT_EQ(office.LastErrorText(), "OK");
  EXPECT_FALSE(office.GetVersion().empty());
  EXPECT_FALSE(office.OfficeName().empty());
}

TEST(CalcSide, OpeningTurnsBackslashesIntoSlashesInTheCallersPath) {
  xOffice& office = SharedCalc();
  TempDir dir;
  WriteCommentWorkbook(office, dir.File("a b.xlsx"), kFormatXlsx);
  // The escaped pair is a single backslash in front of the file name.
  std::string path = dir.Path() + "\\a b.xlsx";
  ASSERT_TRUE(office.OpenWorkbook(path, 1));
  // OpenWorkbook rewrites the caller's own string, which therefore holds the slash form
  // afterwards.
  EXPECT_EQ(path, dir.Path() + "/a b.xlsx");
  EXPECT_EQ(office.GetSheetCount(), 3);
  std::string missing = dir.File("missing.xls");
  EXPECT_THROW(office.OpenWorkbook(missing, 1), SpreadsheetError);
}

TEST(CalcSide, SaveStoresWhereTheWorkbookCameFromInItsFormat) {
  xOffice& office = SharedCalc();
  TempDir dir;
  // The heads are the first bytes on disk: D0 CF 11 E0 for the OLE container of xls, PK for the
  // zip container of ods.
  for (auto [format, head] : {std::pair{kFormatXls, std::string("\xD0\xCF\x11\xE0", 4)}, std::pair{kFormatOds, std::string("PK")}}) {
    // The name has no extension, so the format cannot be taken from it when the workbook is saved.
    std::string path = dir.File("book" + std::to_string(format));
    WriteCommentWorkbook(office, path, format);
    ASSERT_TRUE(office.OpenWorkbook(path, 1));
    office.SelectSheet(2);
    office.SetValue("A9", vauto::Variant::Str("saved"));
    office.Save();
    EXPECT_EQ(Slurp(path).substr(0, head.size()), head);
    // Opened again so that the value is read from the file and not from the workbook in memory.
    ASSERT_TRUE(office.OpenWorkbook(path, 1));
    office.SelectSheet(2);
    EXPECT_EQ(office.GetValue("A9"), vauto::Variant::Str("saved"));
  }
}

TEST(CalcSide, SaveAsWritesTheFormatsItKnowsAndExcel97ForAnyOther) {
  xOffice& office = SharedCalc();
  TempDir dir;
  BuildCommentWorkbook(office);
  const std::string ole("\xD0\xCF\x11\xE0", 4);
  struct Case { int format; std::string head; const char* contains; };
  // The zip formats are told apart by texts that stay readable in the raw bytes: an entry name for
  // xlsx and the media type for ods. The bare -4143 must give the same container as kFormatXls.
  for (const auto& c : {Case{kFormatXls, ole, ""}, Case{-4143, ole, ""}, Case{kFormatXlsx, "PK", "xl/workbook.xml"},
                        Case{kFormatOds, "PK", "opendocument.spreadsheet"}, Case{kFormatHtml, "", "<table"}}) {
    std::string path = dir.File("out" + std::to_string(c.format));
    office.SaveAs(path, c.format);
    std::string bytes = Slurp(path);
    EXPECT_EQ(bytes.substr(0, c.head.size()), c.head) << c.format;
    EXPECT_TRUE(vos::ContainsNoCase(bytes, c.contains)) << c.format;
  }
}

TEST(CalcSide, CalcsHtmlPageCarriesTheCommentsThatAreNotCleared) {
  // Why ClearComments acts on Calc too: the cell links would reach the web page.
  xOffice& office = SharedCalc();
  TempDir dir;
  BuildCommentWorkbook(office);
  office.SaveAs(dir.File("with.html"), kFormatHtml);
  EXPECT_NE(Slurp(dir.File("with.html")).find("OID=1204"), std::string::npos);
}

TEST(CalcSide, TheTrendExportsFormattingReachesWholeColumns) {
  xOffice& office = SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetColumnWidth("A:A", 13);
  office.SetShrinkToFit("B:Z", true);
  office.SetHorizontalAlignment("B:Z", kAlignRight);
  office.SetValue("B1", vauto::Variant::Str("(Счётчик)\n\r[1204] P+"));
  office.SetOrientation("B1", 90);
  CalcApp& calc = *office.Calc();
  // Reading a property moves the selection to that cell, so later code has to select its own cell
  // again.
  auto property = [&](const std::string& cell, const char* name) {
    calc.SelectCellByName(cell);
    return calc.AutoWrap(calc.cell, vauto::DISPATCH_PROPERTYGET, name).Any();
  };
  sal_Int32 width = 0, angle = 0;
  bool shrink = false;
  // Y500 was never written; finding the alignment there shows that the whole column was formatted,
  // not just the filled cells.
  css::uno::Any justify = property("Y500", "HoriJustify");
  // Back to column A, whose width is read next, after the helper moved the selection to Y500.
  calc.SelectCellAt(0, 0);
  AutoValue columns = calc.AutoWrap(calc.cell, vauto::DISPATCH_METHOD, "getColumns");
  columns = calc.AutoWrap(columns, vauto::DISPATCH_PROPERTYGET, "Width");
  columns.Any() >>= width;
  property("Z7", "ShrinkToFit") >>= shrink;
  property("B1", "RotateAngle") >>= angle;
  // Calc gives widths in hundredths of a millimetre; 13 characters at 200 each make 2600.
  EXPECT_EQ(width, 2600);
  EXPECT_TRUE(shrink);
  // Angles are in hundredths of a degree, so 90 becomes 9000.
  EXPECT_EQ(angle, 9000);
  EXPECT_EQ(justify.getValueTypeName(), "com.sun.star.table.CellHoriJustify");
  // The value is a UNO enum, which does not extract into an integer with >>=, so its 32-bit value
  // is read directly from the Any.
  EXPECT_EQ(*static_cast<const sal_Int32*>(justify.getValue()), 3);  // right
}

}  // namespace
}  // namespace vsheet::testing
