// The contract of the spreadsheet facade, run against every workbook that serves it: each test
// program instantiates it with its backends (a backend gives a fresh Spreadsheet, a folder for
// files and the font colour of a cell of sheet 1).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "report_generator/spreadsheet/tests/fixtures/comment_workbook.h"

namespace vsheet::testing {

// States what each workbook behind the Spreadsheet interface must do, as a typed gtest suite that
// a test program instantiates with its backend types. The tests act through Book(), take file
// paths from the backend's File and read font colours through its ColourOf. They select a sheet,
// counted from 1, before touching its cells. For comments, Walk collects what the workbook reports
// and Expected builds the same set from the fixture, so the two can be compared directly. Slurp
// reads a saved page whole for text searches.
inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// gtest makes a new fixture object, and with it a new backend, for each test. The workbook behind
// Book() may still be shared, so each test builds, opens or creates its own content first.
template <class Backend>
class SpreadsheetContract : public ::testing::Test {
 protected:
  Backend backend;
  Spreadsheet& Book() { return backend.Book(); }

  // (R1C1, A1, text) of every comment the walk visits on sheet `s`.
  std::set<std::tuple<std::string, std::string, std::string>> Walk(int s) {
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    Book().SelectSheet(s);
    int visits = 0;
    // The limit of 100 turns a walk that never ends into a failed check instead of a hang.
    for (bool more = Book().FindFirstComment(); more && visits < 100; more = Book().FindNextComment(), ++visits)
      seen.emplace(Book().GetCommentCellRC(), Book().GetCommentCellA1(), Book().GetCommentText());
    // The set drops repeats, so a cell visited twice gives, for example, 4 visits but 3 entries.
    EXPECT_EQ(visits, static_cast<int>(seen.size())) << "a cell was visited twice";
    return seen;
  }

  std::set<std::tuple<std::string, std::string, std::string>> Expected(int s) {
    std::set<std::tuple<std::string, std::string, std::string>> want;
    for (const auto& c : FixtureComments())
      if (c.sheet == s) want.emplace(c.rc, c.a1, c.text);
    return want;
  }
};

TYPED_TEST_SUITE_P(SpreadsheetContract);

TYPED_TEST_P(SpreadsheetContract, TheCommentWalkVisitsEveryCommentedCellOnce) {
  BuildCommentWorkbook(this->Book());
  ASSERT_EQ(this->Book().GetSheetCount(), 3);
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(this->Walk(s), this->Expected(s)) << "sheet " << s;
  this->Book().SelectSheet(1);
  EXPECT_EQ(this->Book().GetSheetName(), "Отчёт");
  this->Book().SelectSheet(3);
  // The last sheet has no comments, and the walk must say so at once.
  EXPECT_FALSE(this->Book().FindFirstComment());
}

TYPED_TEST_P(SpreadsheetContract, HiddenCommentsAndValuesSurviveSaveAndReload) {
  for (int format : {kFormatXls, kFormatXlsx, kFormatOds}) {
    SCOPED_TRACE(format);
    const std::string ext = format == kFormatXls ? "xls" : format == kFormatXlsx ? "xlsx" : "ods";
    // A named string is needed because OpenWorkbook takes the path by reference and may change it.
    std::string path = this->backend.File("fixture." + ext);
    WriteCommentWorkbook(this->Book(), path, format);
    // The checks below would otherwise read the workbook still in memory, so a failed open ends
    // the test.
    ASSERT_TRUE(this->Book().OpenWorkbook(path, 1));
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(this->Walk(s), this->Expected(s)) << "sheet " << s;
    for (const auto& c : FixtureComments()) {
      this->Book().SelectSheet(c.sheet);
      EXPECT_EQ(this->Book().GetComment(c.cell), c.text);
      // The walk does not report whether a comment is shown, so that state is compared cell by
      // cell.
      EXPECT_EQ(this->Book().IsCommentVisible(c.cell), c.visible) << c.cell;
    }
    for (const auto& v : FixtureValues()) {
      this->Book().SelectSheet(v.sheet);
      EXPECT_EQ(this->Book().GetValue(v.cell), v.value) << v.cell;
    }
  }
}

TYPED_TEST_P(SpreadsheetContract, CommentsAreReplacedAndRemovedCellByCell) {
  Spreadsheet& book = this->Book();
  book.NewWorkbook();
  book.SelectSheet(1);
  EXPECT_EQ(book.GetComment("D4"), "");
  book.SetComment("D4", "OID=1", false);
  // The second call replaces both the text and the visible state; nothing is appended.
  book.SetComment("D4", "OID=2 VIEW=3", true);
  EXPECT_EQ(book.GetComment("D4"), "OID=2 VIEW=3");
  EXPECT_TRUE(book.IsCommentVisible("D4"));
  book.SetComment("D4", "", false);
  EXPECT_EQ(book.GetComment("D4"), "");
  // GetComment gives an empty text for a cell without a comment too, so only the walk proves that
  // the comment itself is gone.
  EXPECT_FALSE(book.FindFirstComment());
}

TYPED_TEST_P(SpreadsheetContract, RangeWritesLandWhereTheyAreAddressed) {
  Spreadsheet& book = this->Book();
  book.NewWorkbook();
  book.SelectSheet(1);
  // Rows of one link after another (they touch and may be gathered), then one apart.
  for (int link = 0; link < 3; ++link) {
    // Each pair is a lower bound and a count: one row and four columns, both from index 0.
    vauto::SafeArray a(0, 1, 0, 4);
    // The values encode their place: E4 is the third link's fourth column, so it must hold 2 * 10
    // + 3 = 23.
    for (int j = 0; j < 4; ++j) a.At(0, j) = vauto::Variant::R8(link * 10 + j);
    book.SetRangeValues(RangeAddr(2 + link, 2, 1, 4), a);
  }
  vauto::SafeArray side(0, 3, 0, 1);  // to the right of the block just written
  for (int i = 0; i < 3; ++i) side.At(i, 0) = vauto::Variant::Str("s" + std::to_string(i));
  book.SetRangeValues("F2:F4", side);
  vauto::SafeArray apart(0, 2, 0, 3);
  apart.At(0, 0) = vauto::Variant::Date(45000.5);  // a date goes in as its day count
  apart.At(0, 1) = vauto::Variant::Str("текст");
  apart.At(1, 2) = vauto::Variant::R8(-1.25);      // (0,2), (1,0), (1,1) stay empty
  book.SetRangeValues("B10:D11", apart);
  EXPECT_EQ(book.GetValue("B2"), vauto::Variant::R8(0));
  EXPECT_EQ(book.GetValue("E4"), vauto::Variant::R8(23));
  EXPECT_EQ(book.GetValue("F3"), vauto::Variant::Str("s1"));
  EXPECT_EQ(book.GetValue("B10"), vauto::Variant::R8(45000.5));
  EXPECT_EQ(book.GetValue("C10"), vauto::Variant::Str("текст"));
  EXPECT_EQ(book.GetValue("D10"), vauto::Variant());
  EXPECT_EQ(book.GetValue("D11"), vauto::Variant::R8(-1.25));
  // The row just below the block must stay empty, so that gathered writes do not spill over.
  EXPECT_EQ(book.GetValue("B5"), vauto::Variant());
  // An array that does not fit its range is refused.
  vauto::SafeArray wrong(0, 2, 0, 2);
  EXPECT_THROW(
      {
        book.SetRangeValues("A20:C20", wrong);
        book.GetValue("A20");
      },
      SpreadsheetError);
}

TYPED_TEST_P(SpreadsheetContract, CellsKeepTheirKindOfValue) {
  Spreadsheet& book = this->Book();
  book.NewWorkbook();
  book.SelectSheet(1);
  book.SetValue("A1", vauto::Variant::Str("12"));
  book.SetValue("A2", vauto::Variant::I4(12));
  book.SetValue("A3", vauto::Variant::Str("x"));
  book.SetValue("A3", vauto::Variant());  // empties the cell
  // A text that looks like a number must stay text.
  EXPECT_EQ(book.GetValue("A1"), vauto::Variant::Str("12"));
  // Integers come back as doubles, so callers must not expect the I4 type they wrote.
  EXPECT_EQ(book.GetValue("A2"), vauto::Variant::R8(12));
  EXPECT_EQ(book.GetValue("A3"), vauto::Variant());
  EXPECT_EQ(book.GetValue("Z99"), vauto::Variant());
  book.SetFormula("B1", "=A2*2");
  EXPECT_EQ(book.GetFormula("B1"), "=A2*2");
  // For a constant, GetFormula gives the content as text.
  EXPECT_EQ(book.GetFormula("A2"), "12");
}

TYPED_TEST_P(SpreadsheetContract, InsertShiftsTheCellsBelowDown) {
  Spreadsheet& book = this->Book();
  book.NewWorkbook();
  book.SelectSheet(1);
  for (int r = 2; r <= 4; ++r) {
    book.SetValue(CellAddr(r, 3), vauto::Variant::R8(r));
    book.SetValue(CellAddr(r, 4), vauto::Variant::R8(100 + r));
  }
  book.SetComment("C4", "OID=7", false);
  // The arguments are row then column, so this opens C3: the 3 moves to C4, and the 4 moves to C5
  // with its comment.
  book.InsertCell(3, 3);
  EXPECT_EQ(book.GetValue("C2"), vauto::Variant::R8(2));
  EXPECT_EQ(book.GetValue("C3"), vauto::Variant());
  EXPECT_EQ(book.GetValue("C4"), vauto::Variant::R8(3));
  EXPECT_EQ(book.GetValue("C5"), vauto::Variant::R8(4));
  EXPECT_EQ(book.GetComment("C5"), "OID=7");
  EXPECT_EQ(book.GetValue("D3"), vauto::Variant::R8(103));  // the next column stays
}

TYPED_TEST_P(SpreadsheetContract, FontColoursAreSetWhole) {
  Spreadsheet& book = this->Book();
  book.NewWorkbook();
  book.SelectSheet(1);
  book.SetValue("A1", vauto::Variant::R8(1));
  // Colours are 0x00BBGGRR, so 0x0000FF is red and 0xFF0000 is blue.
  book.SetColor("A1", 0x0000FF);
  book.SetColor("B1:C2", 0xFF0000);  // pure blue keeps its blue
  EXPECT_EQ(this->backend.ColourOf("A1"), 0x0000FFu);
  // The far corner of B1:C2 shows that the whole range was coloured, not just its first cell.
  EXPECT_EQ(this->backend.ColourOf("C2"), 0xFF0000u);
  book.SetColor("not a cell", 1);  // logged, not raised
}

TYPED_TEST_P(SpreadsheetContract, ProtectionCoversEverySheetAndNeedsItsPassword) {
  Spreadsheet& book = this->Book();
  std::string path = this->backend.File("protected.xls");
  BuildCommentWorkbook(book);
  EXPECT_EQ(book.ProtectAll("s3cret"), 1);
  book.SaveAs(path, kFormatXls);
  // Reopening shows that the protection is stored in the file and not only held in memory.
  ASSERT_TRUE(book.OpenWorkbook(path, 1));
  for (int s = 1; s <= 3; ++s) {
    book.SelectSheet(s);
    EXPECT_TRUE(book.IsSheetProtected()) << "sheet " << s;
  }
  EXPECT_THROW(book.UnprotectAll("wrong"), SpreadsheetError);
  // A refused password must not block the right one afterwards.
  EXPECT_EQ(book.UnprotectAll("s3cret"), 1);
  for (int s = 1; s <= 3; ++s) {
    book.SelectSheet(s);
    EXPECT_FALSE(book.IsSheetProtected()) << "sheet " << s;
  }
}

TYPED_TEST_P(SpreadsheetContract, TheHtmlPageShowsTheValuesAndNoLinks) {
  Spreadsheet& book = this->Book();
  BuildCommentWorkbook(book);
  // The comments are cleared before saving because a page may carry them; 0 is the expected result
  // of the call.
  EXPECT_EQ(book.ClearComments(), 0);
  std::string path = this->backend.File("page.html");
  book.SaveAs(path, kFormatHtml);
  std::string html = Slurp(path);
  EXPECT_NE(html.find("plain text"), std::string::npos);
  EXPECT_NE(html.find("12.5"), std::string::npos);
  // Eight characters are enough to recognise a comment, even if the rest of it was cut or escaped
  // on the page.
  for (const auto& c : FixtureComments()) EXPECT_EQ(html.find(c.text.substr(0, 8)), std::string::npos) << c.text;
}

TYPED_TEST_P(SpreadsheetContract, EventsReachTheSinkOnTheCallingThread) {
  Spreadsheet& book = this->Book();
  std::string path = this->backend.File("events.ods");
  WriteCommentWorkbook(book, path, kFormatOds);
  // Events left from writing the file are dispatched before the sink is set, so the first one
  // recorded below belongs to the open.
  book.DispatchEvents();
  std::vector<SpreadsheetEvent::Kind> kinds;
  const auto me = std::this_thread::get_id();
  book.SetEventSink([&](const SpreadsheetEvent& e) {
    EXPECT_EQ(std::this_thread::get_id(), me);
    kinds.push_back(e.kind);
  });
  ASSERT_TRUE(book.OpenWorkbook(path, 1));
  book.SelectSheet(1);
  book.SetValue("A5", vauto::Variant::R8(5));
  // The office reports the change from its own thread; wait for it (generously).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::find(kinds.begin(), kinds.end(), SpreadsheetEvent::kSheetChanged) == kinds.end() &&
         std::chrono::steady_clock::now() < deadline) {
    // A backend without a descriptor returns -1 and is simply dispatched again. With one, each
    // wait lasts at most a second, so the deadline is checked regularly.
    if (book.EventFd() >= 0) {
      pollfd p{book.EventFd(), POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
    book.DispatchEvents();
  }
  ASSERT_FALSE(kinds.empty());
  // Only the first event is fixed; others may come before or between the changes.
  EXPECT_EQ(kinds.front(), SpreadsheetEvent::kWorkbookOpened);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), SpreadsheetEvent::kSheetChanged), kinds.end());
  // The sink refers to local variables of this test, while the office behind the backend can live
  // on.
  book.SetEventSink(nullptr);
}

// A new test has to be named here as well, since gtest checks this list against the tests defined
// above.
REGISTER_TYPED_TEST_SUITE_P(SpreadsheetContract, TheCommentWalkVisitsEveryCommentedCellOnce,
                            HiddenCommentsAndValuesSurviveSaveAndReload, CommentsAreReplacedAndRemovedCellByCell,
                            RangeWritesLandWhereTheyAreAddressed, CellsKeepTheirKindOfValue,
                            InsertShiftsTheCellsBelowDown, FontColoursAreSetWhole,
                            ProtectionCoversEverySheetAndNeedsItsPassword, TheHtmlPageShowsTheValuesAndNoLinks,
                            EventsReachTheSinkOnTheCallingThread);

}  // namespace vsheet::testing
