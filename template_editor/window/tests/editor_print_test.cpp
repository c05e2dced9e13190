// Printing the active sheet through the office into a file (no printer needed): the file holds
// the pages of the active sheet only, each with its own text, for a sheet that the template
// breaks into two pages and a second sheet that is not printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "report_generator/spreadsheet/uno_text.h"
#include "template_editor/window/editor_workbook.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace css;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

// The text of one page of a printed file.
std::string PageText(const fs::path& file, int page) {
  const std::string n = std::to_string(page);
  const auto r = testing_support::RunProgram({"/usr/bin/pdftotext", "-f", n, "-l", n, file.string(), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

int PageCount(const fs::path& file) {
  const auto r = testing_support::RunProgram({"/usr/bin/pdfinfo", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 6));
}

TEST(EditorPrint, TheActiveSheetIsPrintedIntoAFileWithItsPages) {
  const std::string dir = testing_support::MakeTempFolder("tavrin-print");
  EditorWorkbook book;
  ASSERT_TRUE(book.Started()) << book.ErrorText();
  vsheet::Spreadsheet& office = book.Office();
  office.NewWorkbook();
  office.SelectSheet(1);
  office.SetValue("A1", vauto::Variant::Str("Balance first page"));
  office.SetValue("A30", vauto::Variant::Str("Balance second page"));
  // Row 30 starts a page of its own; a second sheet that is not active.
  Reference<sheet::XSpreadsheetDocument> doc(book.Office().Calc()->document.Any(), UNO_QUERY_THROW);
  Reference<container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
  Reference<table::XColumnRowRange> first(sheets->getByIndex(0), UNO_QUERY_THROW);
  Reference<beans::XPropertySet> row30(first->getRows()->getByIndex(29), UNO_QUERY_THROW);
  row30->setPropertyValue("IsStartOfNewPage", uno::Any(true));
  doc->getSheets()->insertNewByName("Other", 1);
  office.SelectSheet(2);
  office.SetValue("A1", vauto::Variant::Str("Other sheet"));
  const std::string first_name = book.SheetName(1);
  book.Select({first_name, 1, 1});

  const fs::path file = fs::path(dir) / "sheet.pdf";
  book.PrintActiveSheet(file.string());
  ASSERT_TRUE(fs::exists(file)) << "the print is written before the call returns";
  ASSERT_EQ(PageCount(file), 2);
  EXPECT_NE(PageText(file, 1).find("Balance first page"), std::string::npos) << PageText(file, 1);
  EXPECT_EQ(PageText(file, 1).find("Balance second page"), std::string::npos);
  EXPECT_NE(PageText(file, 2).find("Balance second page"), std::string::npos) << PageText(file, 2);

  // The other sheet, made active, prints alone.
  book.Select({book.SheetName(2), 1, 1});
  const fs::path other = fs::path(dir) / "other.pdf";
  book.PrintActiveSheet(other.string());
  ASSERT_EQ(PageCount(other), 1);
  EXPECT_NE(PageText(other, 1).find("Other sheet"), std::string::npos) << PageText(other, 1);
  book.Close();
  testing_support::RemoveTree(dir);
}

}  // namespace
}  // namespace tavrin
