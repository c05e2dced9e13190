// The Excel side of the facade: on this system it cannot start, as on a machine without Excel;
// with the recording test double in Excel's place it makes the calls of the Excel object model.
#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "report_generator/spreadsheet/excel_test_double.h"
#include "report_generator/spreadsheet/office.h"
#include "report_generator/spreadsheet/tests/fixtures/comment_workbook.h"
#include "tests/support/temp_home.h"

namespace vsheet::testing {
namespace {

// Drives the xOffice facade in its Excel mode and compares the calls it makes, written out as
// text, with the expected ones. The first test runs with no double installed, so the constructor
// throws. The fixture installs a recording double before each test and puts a template workbook
// into a new folder. Take() empties the record, so each comparison covers just the calls since the
// previous Take(). Adding, dropping or moving a facade call therefore changes the next expected
// list.
TEST(ExcelSide, WithoutExcelTheConstructionRaisesTheCreationError) {
  try {
    xOffice office(0);
    FAIL() << "Excel was created";
  } catch (const vauto::ComError& e) {
    EXPECT_EQ(e.Code(), vauto::CO_E_CLASSSTRING);
    EXPECT_STREQ(e.what(), "Invalid class string");
  }
}

class ExcelDouble : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, so the double is already installed. The template
  // is written by the in-memory TestWorkbook, not through the facade.
  void SetUp() override {
    dir = testing_support::MakeTempFolder("excel");
    TestWorkbook book;
    WriteCommentWorkbook(book, dir + "/template.xls", kFormatXls);
  }
  void TearDown() override { testing_support::RemoveTree(dir); }

  // The calls recorded since the last look, and forgets them.
  std::vector<std::string> Take() {
    // The copy must be made before Clear, or there would be nothing left to return.
    auto calls = excel.Calls();
    excel.Clear();
    return calls;
  }

  RecordingExcelDouble excel;
  // Declared after excel because its initializer uses it. Members are destroyed in reverse order,
  // so this handle also goes before the double it belongs to.
  std::unique_ptr<vauto::ScopedClass> installed = excel.Install();
  std::string dir;
  std::vector<std::string> logged;
};

TEST_F(ExcelDouble, TheGenerationSequenceMakesTheObjectModelsCalls) {
  // The callback gathers what the facade reports during the run; the last line of the test expects
  // that it stayed empty.
  xOffice office(0, {}, [this](int, const std::string& text) { logged.push_back(text); });
  ASSERT_TRUE(office.Started());
  EXPECT_EQ(office.OfficeName(), "Excel");
  // Construction alone makes these two calls. Taking them here lets the next list start with the
  // opening of the workbook.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Application.DisplayAlerts=BOOL:False", "Application.Workbooks"}));

  std::string path = dir + "/template.xls";
  // The second argument decides visibility: 1 gives Visible=False here, while 0 in the next test
  // gives Visible=True.
  ASSERT_TRUE(office.OpenWorkbook(path, 1));
  std::vector<std::string> open = Take();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], "Application.Visible=BOOL:False");
  std::string missing12;
  // Open is called with all its positions filled: the path and twelve omitted optional arguments,
  // thirteen in all.
  for (int i = 0; i < 12; ++i) missing12 += ", MISSING";
  EXPECT_EQ(open[1], "Workbooks.Open(STR:\"" + path + "\"" + missing12 + ")");

  EXPECT_EQ(office.GetSheetCount(), 3);
  office.SelectSheet(1);
  // The facade fetches Worksheets again for each request instead of keeping it, hence two fetches
  // for one count and one selection.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Workbook.Worksheets", "Worksheets.Count", "Workbook.Worksheets",
                                              "Worksheets.Item(I2:1)"}));

  // Three comments on the first sheet: each visited once, the fourth step is back at the first.
  ASSERT_TRUE(office.FindFirstComment());
  std::vector<std::string> walk = Take();
  EXPECT_EQ(walk[0], "Worksheet.UsedRange");
  // The omitted second argument is the cell to search after. Excel then starts behind the range's
  // upper left cell and reaches that cell only when the search wraps round.
  EXPECT_EQ(walk[1], "Range.Find(STR:\"*\", MISSING, I4:-4144, MISSING, MISSING, I4:1, MISSING, MISSING)");
  EXPECT_EQ(walk[2], "Range.Address(MISSING, MISSING, I4:0, BOOL:False, MISSING)");
  std::vector<std::string> rc = {office.GetCommentCellRC()};
  std::vector<std::string> a1 = {office.GetCommentCellA1()};
  // The first hit is already in both lists, so the loop adds two more and ends when the search
  // returns to its start.
  while (office.FindNextComment()) {
    rc.push_back(office.GetCommentCellRC());
    a1.push_back(office.GetCommentCellA1());
  }
  EXPECT_EQ(rc, (std::vector<std::string>{"R3C2", "R7C27", "R1C1"}));  // A1, the range's first cell, comes last
  // The same cells in the other notation: column 27 is the first after Z, so R7C27 is $AA$7.
  EXPECT_EQ(a1, (std::vector<std::string>{"$B$3", "$AA$7", "$A$1"}));
  office.SelectSheet(1);
  // The walk above used up the search. Starting it again makes B3 the current comment cell, whose
  // text is read next.
  ASSERT_TRUE(office.FindFirstComment());
  Take();
  EXPECT_EQ(office.GetCommentText(), "OID=1204 VIEW=1 MLTLINE=1");
  EXPECT_EQ(Take(), (std::vector<std::string>{"Range.Comment", "Comment.Text(MISSING, I4:1, BOOL:False)"}));

  // The fill's writes.
  vauto::SafeArray values(0, 2, 0, 3);
  // The array has two rows and three columns counted from 0, so (1, 2) is the last element.
  // Written to B2:D3 it lands in D3, which is read back below.
  values.At(1, 2) = vauto::Variant::R8(7);
  office.SetRangeValues("B2:D3", values);
  // 0xFF0000 is recorded as 255 * 65536 = 16711680, and it is set on the font, not on the cell's
  // background.
  office.SetColor("B2", 0xFF0000);
  // The row comes first: (3, 2) is cell B3.
  office.InsertCell(3, 2);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Worksheet.Range(STR:\"B2:D3\")", "Range.Value2=ARRAY:2x3",
                                              "Worksheet.Range(STR:\"B2\")", "Range.Font", "Font.Color=I4:16711680",
                                              "Worksheet.Range(STR:\"B3\")", "Range.Insert(I4:-4121)"}));
  EXPECT_EQ(office.GetValue("D3"), vauto::Variant::R8(7));  // the insert moved column B only
  Take();

  std::string missing30;
  // Run takes the macro's name and up to thirty arguments for it, all omitted here.
  for (int i = 0; i < 30; ++i) missing30 += ", MISSING";
  office.RunMacro("Macro1");
  office.Calculate();
  EXPECT_EQ(Take(), (std::vector<std::string>{"Application.Run(STR:\"Macro1\"" + missing30 + ")", "Application.Calculate"}));

  EXPECT_EQ(office.ProtectAll("pw"), 1);
  std::vector<std::string> protect = Take();
  EXPECT_EQ(protect[2], "Worksheets.Item(I4:1)");
  EXPECT_EQ(protect[3], "Worksheet.Protect(STR:\"pw\", MISSING, MISSING, MISSING, MISSING)");
  // Two calls come before the first sheet, then Item and Protect for each of the three sheets: 2 +
  // 3 * 2 = 8. That is why indexes 2 and 3 belong to sheet one.
  EXPECT_EQ(protect.size(), 2u + 3 * 2);
  // A wrong password raises the error instead of returning a failure value, and the sheets stay
  // protected for the matching UnprotectAll below.
  EXPECT_THROW(office.UnprotectAll("lupnor"), vauto::ComError);  // protected with another password
  Take();

  office.Save();
  EXPECT_EQ(office.UnprotectAll("pw"), 1);
  EXPECT_EQ(office.ClearComments(), 0);
  office.SaveAs(dir + "/page.htm", kFormatHtml);
  office.CloseWorkbook();
  office.CloseWorkbooks();
  office.Quit();
  office.ReleaseObjects();
  std::vector<std::string> end = Take();
  EXPECT_EQ(end.front(), "Workbook.Save");
  EXPECT_NE(std::find(end.begin(), end.end(),
                      "Workbook.SaveAs(STR:\"" + dir + "/page.htm\", I2:44, MISSING, MISSING, MISSING, MISSING, I4:0, "
                      "MISSING, MISSING, MISSING, MISSING)"),
            end.end());
  // Counted from the end, because the calls between Save and the closing steps are not fixed by
  // this test.
  EXPECT_EQ(end[end.size() - 3], "Workbook.Close(BOOL:False, MISSING, MISSING)");
  EXPECT_EQ(end[end.size() - 2], "Workbooks.Close");
  EXPECT_EQ(end.back(), "Application.Quit");  // releasing the objects calls nothing
  EXPECT_NE(testing_support::ReadFile(dir + "/page.htm").find("plain text"), std::string::npos);
  EXPECT_TRUE(logged.empty());
}

TEST_F(ExcelDouble, AWorkbookThatCannotBeOpenedGivesTheFacadesText) {
  xOffice office(0);
  std::string path = dir + "/missing.xls";
  EXPECT_FALSE(office.OpenWorkbook(path, 0));
  EXPECT_EQ(office.LastErrorText(), "Error while open file");
  // Nothing was taken after construction, so its two calls still hold indexes 0 and 1. Visibility
  // is set even though the opening then fails.
  EXPECT_EQ(Take().at(2), "Application.Visible=BOOL:True");
}

TEST_F(ExcelDouble, TheEditorsCommentCallsAndTheTrendExportsFormatting) {
  xOffice office(0);
  office.NewWorkbook();
  office.SelectSheet(1);
  Take();
  // The old comment is cleared first because Excel's AddComment fails on a cell that already has
  // one.
  office.SetComment("C3", "DATE=DT1", false);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Worksheet.Range(STR:\"C3\")", "Range.ClearComments",
                                              "Range.AddComment(STR:\"DATE=DT1\")", "Comment.Visible=BOOL:False"}));
  EXPECT_EQ(office.GetComment("C3"), "DATE=DT1");
  EXPECT_FALSE(office.IsCommentVisible("C3"));
  Take();
  office.SetColumnWidth("A:A", 13);
  office.SetShrinkToFit("B:Z", true);
  office.SetHorizontalAlignment("B:Z", kAlignRight);
  office.SetOrientation("B1", 90);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Worksheet.Range(STR:\"A:A\")", "Range.ColumnWidth=R8:13",
                                              "Worksheet.Range(STR:\"B:Z\")", "Range.ShrinkToFit=BOOL:True",
                                              "Worksheet.Range(STR:\"B:Z\")", "Range.HorizontalAlignment=I4:-4152",
                                              "Worksheet.Range(STR:\"B1\")", "Range.Orientation=I4:90"}));
}

}  // namespace
}  // namespace vsheet::testing
