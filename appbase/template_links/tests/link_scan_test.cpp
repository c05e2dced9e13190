// The link scanner over the in-memory workbook: classification, scan order, broken links and
// the questions about them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "appbase/template_links/link_scan.h"
#include "appbase/template_links/tests/fake_workbook.h"

namespace vlinks {
namespace {

using testing_doubles::FakeWorkbook;
using testing_doubles::ScriptedPrompter;

// The whole question as one string: four lines parted by CR LF, with no line break after the last.
// BrokenLinks compares the first question asked with it character for character, so any change to
// the scanner's wording or spacing has to be made here as well.
const char* const kBrokenText =
    "При сканировании строки привязки ячейки обнаружена синтакс.ошибка. Выберите\r\n"
    "YES    - удалить строку привязки\r\n"
    "NO     - игнорировать строку привязки\r\n"
    "CANCEL - прервать проверку и вернуться в редактор";

TEST(ScanCellLinks, AWorkbookWithoutCommentsGivesEmptyTables) {
  FakeWorkbook book;
  book.AddSheet("Лист1");
  book.AddSheet("Лист2");
  ScriptedPrompter prompter;
  LinkTables tables;
  tables.cells.resize(3);  // left from an earlier scan
  tables.markers.resize(2);
  EXPECT_TRUE(ScanCellLinks(tables, book, prompter));
  // The flag says that a scan has taken place, not that it found anything: it is set here although
  // every table ends up empty.
  EXPECT_TRUE(tables.scanned);
  EXPECT_TRUE(tables.comments.empty());
  EXPECT_TRUE(tables.cells.empty());
  EXPECT_TRUE(tables.markers.empty());
  EXPECT_TRUE(prompter.asked.empty());
}

TEST(ScanCellLinks, SortsEveryKindInScanOrder) {
  FakeWorkbook book;
  int s1 = book.AddSheet("Итоги");
  int s2 = book.AddSheet("Data");
  // This cell is set first but lies in row 5, and comments[0] is expected to be in row 1. The
  // tables therefore follow the position in the workbook, not the order in which the comments were
  // added.
  book.SetComment(s1, 5, 2, "OID=101 FROM=DT1:0 TO=DT1:1 NAME=\"A+\" SN=0812345 MEMIND=10");
  book.SetComment(s1, 1, 1, "DATE=DT1 NAME=\"DT1\" TYPE=2 QUERY=\"Месяц\" DONTASK=0");
  book.SetComment(s1, 1, 3, "DATE=DT2 NAME=\"dt1\" TYPE=1 QUERY=\"День\" DONTASK=1");  // same name, found second
  book.SetComment(s1, 2, 1, "DATE=broken");                                          // dropped silently
  book.SetComment(s1, 9, 9, "Комментарий оператора");
  book.SetComment(s1, 9, 10, "oid=5 from=DT1:0 name=\"x\"");  // lower case: not a link here
  book.SetComment(s2, 1, 1, "PROP=ADDR SN=0812345");
  book.SetComment(s2, 2, 1, "DSN=Volmora SELECT=\"DT\" FROM=\"Trend\" WHERE=\"DT>=[DT1:0]\"");
  book.SetComment(s2, 3, 1, "WRITEOID=102 NROW=0");
  book.SetComment(s2, 4, 1, "OID=102 FROM=DT1:-1 NAME=\"B\" SN=0812345 MEMIND=11");
  ScriptedPrompter prompter;
  LinkTables tables;
  ASSERT_TRUE(ScanCellLinks(tables, book, prompter));
  EXPECT_TRUE(prompter.asked.empty());
  // All ten comments are recorded, links or not. Seven of them also reach another table (two
  // markers, two cells, one property, one query, one write-back); the broken marker, the
  // operator's remark and the lower-case text stay in this one alone.
  ASSERT_EQ(tables.comments.size(), 10u);
  EXPECT_EQ(tables.comments[0].SheetName, "Итоги");
  EXPECT_EQ(tables.comments[0].Row, 1);
  // The six comments of the first sheet take indices 0 to 5 and the four of the second 6 to 9, so
  // the sheets come in the order they were added.
  EXPECT_EQ(tables.comments[9].SheetName, "Data");

  ASSERT_EQ(tables.markers.size(), 2u);
  EXPECT_EQ(tables.markers[0].Number, 1);
  EXPECT_EQ(tables.markers[0].Row, 1);
  EXPECT_EQ(tables.markers[0].Column, 1);
  EXPECT_EQ(tables.markers[0].SheetName, "Итоги");
  // The comment spells the name "dt1"; parsing upper-cases it, which leaves two markers named DT1
  // in the table.
  EXPECT_EQ(tables.markers[1].Name, "DT1");
  EXPECT_EQ(FindTimeMarker(tables.markers, "Dt1"), 0) << "the first marker in scan order wins";

  ASSERT_EQ(tables.cells.size(), 2u);
  EXPECT_EQ(tables.cells[0].ObjId, 101u);
  EXPECT_EQ(tables.cells[0].Row, 5);
  EXPECT_EQ(tables.cells[0].Column, 2);
  EXPECT_EQ(tables.cells[0].SheetName, "Итоги");
  EXPECT_EQ(tables.cells[1].FromShift, -1);
  EXPECT_EQ(tables.cells[1].SheetName, "Data");

  ASSERT_EQ(tables.props.size(), 1u);
  EXPECT_EQ(tables.props[0].PropKey, "ADDR");
  EXPECT_EQ(tables.props[0].SN, "0812345");
  // Text keeps the comment as written, beside the fields parsed from it.
  EXPECT_EQ(tables.props[0].Text, "PROP=ADDR SN=0812345");
  ASSERT_EQ(tables.queries.size(), 1u);
  EXPECT_EQ(tables.queries[0].Row, 2);
  ASSERT_EQ(tables.writes.size(), 1u);
  EXPECT_EQ(tables.writes[0].ObjId, 102u);
  EXPECT_EQ(tables.writes[0].SheetName, "Data");
}

TEST(ScanCellLinks, ManyCommentsOnOneSheetAreAllRead) {
  FakeWorkbook book;
  int s = book.AddSheet("Лист1");
  // Link i sits in row i with parameter number i, so one that is skipped, doubled or out of order
  // would show in the count or in the last entry, where both numbers must be 250.
  for (int i = 1; i <= 250; ++i) {
    book.SetComment(s, i, 1, "OID=" + std::to_string(i) + " FROM=DT1:0 NAME=\"p" + std::to_string(i) + "\" SN=1");
  }
  ScriptedPrompter prompter;
  LinkTables tables;
  ASSERT_TRUE(ScanCellLinks(tables, book, prompter));
  ASSERT_EQ(tables.comments.size(), 250u);
  ASSERT_EQ(tables.cells.size(), 250u);
  EXPECT_EQ(tables.cells[249].ObjId, 250u);
  EXPECT_EQ(tables.cells[249].Row, 250);
}

// A parameter link without a FROM colon, and a write-back link whose WRITEOID is negative.
class BrokenLinks : public testing::Test {
 protected:
  // Good links stand before and after the two broken ones, so a test can tell a skipped link from
  // a stopped scan. googletest builds a new fixture object for each test, so a comment deleted in
  // one test is back in the next.
  void SetUp() override {
    int s = book.AddSheet("Лист1");
    book.SetComment(s, 1, 1, "OID=1 FROM=DT1:0 NAME=\"good\" SN=1");
    book.SetComment(s, 3, 2, "OID=2 FROM=DT1 NAME=\"broken\" SN=1");
    book.SetComment(s, 4, 1, "WRITEOID=-7 NROW=0");
    book.SetComment(s, 5, 1, "OID=3 FROM=DT1:0 NAME=\"after\" SN=1");
  }
  FakeWorkbook book;
  ScriptedPrompter prompter;
  LinkTables tables;
};

TEST_F(BrokenLinks, TheCellIsShownAndTheQuestionAsked) {
  // One answer for each broken link, in scan order: row 3 first, then row 4.
  prompter.answers = {Answer::kNo, Answer::kNo};
  ASSERT_TRUE(ScanCellLinks(tables, book, prompter));
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].buttons, Buttons::kYesNoCancel);
  EXPECT_EQ(prompter.asked[0].icon, Icon::kQuestion);
  EXPECT_EQ(prompter.asked[0].caption, "Ошибка в Лист1 : Row3Col2");
  EXPECT_EQ(prompter.asked[0].text, kBrokenText);
  EXPECT_EQ(prompter.asked[1].caption, "Ошибка в Лист1 : Row4Col1") << "a bad WRITEOID is asked about too";
  EXPECT_EQ(book.shown, (std::vector<std::string>{"Лист1!R3C2", "Лист1!R4C1"}));
  // No leaves the comments; the good links on both sides are kept.
  EXPECT_TRUE(book.HasComment("Лист1", 3, 2));
  EXPECT_TRUE(book.HasComment("Лист1", 4, 1));
  ASSERT_EQ(tables.cells.size(), 2u);
  // "after" comes right behind "good": a broken link takes no place in the table.
  EXPECT_EQ(tables.cells[1].Name, "after");
  // No keeps the comment in the workbook, yet its link still stays out of the tables.
  EXPECT_TRUE(tables.writes.empty());
}

TEST_F(BrokenLinks, YesDeletesTheCommentSoTheNextScanDoesNotAsk) {
  prompter.answers = {Answer::kYes, Answer::kYes};
  ASSERT_TRUE(ScanCellLinks(tables, book, prompter));
  EXPECT_FALSE(book.HasComment("Лист1", 3, 2));
  EXPECT_FALSE(book.HasComment("Лист1", 4, 1));
  // A second prompter starts with an empty list of questions, so the check below counts those of
  // the second scan alone.
  ScriptedPrompter again;
  ASSERT_TRUE(ScanCellLinks(tables, book, again));
  EXPECT_TRUE(again.asked.empty());
  // The same tables are passed to both scans. Two entries instead of four show that a scan
  // replaces what the one before it left.
  EXPECT_EQ(tables.cells.size(), 2u);
}

TEST_F(BrokenLinks, CancelStopsTheClassificationAndSaysSo) {
  // One answer is enough: the scan stops at row 3, so the bad WRITEOID in row 4 is never asked
  // about.
  prompter.answers = {Answer::kCancel};
  EXPECT_FALSE(ScanCellLinks(tables, book, prompter));
  // A cancelled scan sets the flag too, so a caller must go by the return value to learn whether
  // the tables are complete.
  EXPECT_TRUE(tables.scanned);
  EXPECT_EQ(prompter.asked.size(), 1u);
  ASSERT_EQ(tables.cells.size(), 1u) << "only the links before the broken one";
  EXPECT_EQ(tables.cells[0].Name, "good");
  EXPECT_TRUE(book.HasComment("Лист1", 3, 2));
}

TEST(ScanCellLinks, SerialNumbersAreLookedUpAndADatabaseFailureLosesNoLink) {
  FakeWorkbook book;
  int s = book.AddSheet("Лист1");
  // Rows 1 and 3 carry no SN and depend on the lookup. Row 2 has its own, 77, which must win over
  // the SN102 the lookup would give.
  book.SetComment(s, 1, 1, "OID=101 FROM=DT1:0 NAME=\"a\"");
  book.SetComment(s, 2, 1, "OID=102 FROM=DT1:0 NAME=\"b\" SN=77");
  book.SetComment(s, 3, 1, "OID=103 FROM=DT1:0 NAME=\"c\"");
  ScriptedPrompter prompter;
  LinkTables tables;
  ASSERT_TRUE(ScanCellLinks(tables, book, prompter, [](uint32_t oid) { return "SN" + std::to_string(oid); }));
  ASSERT_EQ(tables.cells.size(), 3u);
  EXPECT_EQ(tables.cells[0].SN, "SN101");
  EXPECT_EQ(tables.cells[1].SN, "77");
  EXPECT_EQ(tables.cells[2].SN, "SN103");

  int calls = 0;
  // The return type has to be spelled out: the body has no return statement, so it would otherwise
  // be deduced as void instead of a string.
  auto away = [&](uint32_t) -> std::string {
    ++calls;
    throw std::runtime_error("connection refused");
  };
  ASSERT_TRUE(ScanCellLinks(tables, book, prompter, away));
  EXPECT_TRUE(prompter.asked.empty()) << "no one is asked to delete a good link";
  EXPECT_EQ(prompter.errors, std::vector<std::string>{"connection refused"});
  // Two links lack a serial number, but after the first failure the lookup is not tried again, so
  // the error is reported once and not per link.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(tables.cells.size(), 3u);
  // The link is kept with an empty serial number, and the SN101 of the first scan does not
  // survive.
  EXPECT_EQ(tables.cells[0].SN, "");
  EXPECT_TRUE(book.HasComment("Лист1", 1, 1));
}

}  // namespace
}  // namespace vlinks
