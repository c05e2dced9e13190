// The facade's contract on the in-memory test workbook, and what is the test workbook's own.
#include "report_generator/spreadsheet/test_workbook.h"

#include <gtest/gtest.h>

#include "report_generator/spreadsheet/tests/contract_suite.h"
#include "tests/support/temp_home.h"

namespace vsheet::testing {
namespace {

// Runs the shared contract suite on the in-memory TestWorkbook and adds two tests of its file
// handling. This backend gives the suite a workbook, a temporary folder that lives as long as the
// backend, and a way to read a cell's colour on the first sheet.
struct TestWorkbookBackend {
  TestWorkbook book;
  std::string dir = testing_support::MakeTempFolder("sheet");
  ~TestWorkbookBackend() { testing_support::RemoveTree(dir); }
  Spreadsheet& Book() { return book; }
  std::string File(const std::string& name) const { return dir + "/" + name; }
  uint32_t ColourOf(const std::string& cell) {
    auto r = ParseRange(cell);
    return book.Book().sheets.at(0).cells[{r->top, r->left}].colour;
  }
};

using Backends = ::testing::Types<TestWorkbookBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, SpreadsheetContract, Backends);

TEST(TestWorkbook, RefusesFilesThatAreNotItsOwnAndLosesNothing) {
  std::string dir = testing_support::MakeTempFolder("sheet");
  testing_support::WriteFile(dir + "/other.xls", "\xD0\xCF\x11\xE0 not ours");
  // Unlike other.xls, this file begins with a proper text line and breaks off inside a cell
  // record.
  testing_support::WriteFile(dir + "/broken.xls", "volmora-test-workbook 1\ncell\t1\n");
  TestWorkbook book;
  BuildCommentWorkbook(book);
  for (const char* name : {"/other.xls", "/broken.xls", "/missing.xls"}) {
    std::string path = dir + name;
    EXPECT_FALSE(book.OpenWorkbook(path, 1)) << name;
    EXPECT_NE(book.LastErrorText(), "OK");
  }
  EXPECT_EQ(book.GetSheetCount(), 3);  // what was open stays
  testing_support::RemoveTree(dir);
}

TEST(TestWorkbook, TextsWithTabsAndLineBreaksSurviveItsFile) {
  std::string dir = testing_support::MakeTempFolder("sheet");
  TestWorkbook book;
  book.NewWorkbook();
  // The file separates its parts with tabs and line breaks, so these must be escaped on writing.
  // The backslash before d must come back as itself and not be taken for an escape.
  book.SetValue("A1", vauto::Variant::Str("a\tb\nc\\d"));
  book.SetComment("A1", "x\r\ny", false);
  book.SaveAs(dir + "/t.xls", kFormatXls);
  std::string path = dir + "/t.xls";
  // Opening the saved file replaces the workbook in memory, so the values below come from the
  // file.
  ASSERT_TRUE(book.OpenWorkbook(path, 1));
  book.SelectSheet(1);
  EXPECT_EQ(book.GetValue("A1"), vauto::Variant::Str("a\tb\nc\\d"));
  EXPECT_EQ(book.GetComment("A1"), "x\r\ny");
  testing_support::RemoveTree(dir);
}

}  // namespace
}  // namespace vsheet::testing
