// Template storage on both engines: save and reload with RunCmd and dependency rows, one
// transaction, papers, the Media column and rows without a workbook.
#include <gtest/gtest.h>

#include <filesystem>

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/other_links.h"
#include "appbase/template_links/time_marker.h"
#include "template_editor/storage/template_store.h"
#include "template_editor/storage/tests/tavrin_fixture.h"
#include "tests/support/temp_home.h"

namespace tavrin::test {
namespace {

// Checks loading, saving and paper storage against real databases, with a workbook and a user
// interface that the tests control. The fixture builds one template, report 4, whose cell comments
// hold markers, parameter links and write-back links; the tests load it, change the book or the
// row, and compare the database with the expected rows. The helpers compose the comments with the
// program's own functions, so the scanner reads the format it would meet in use. Two further
// groups check the detection of workbook kinds and the temporary files without a database.
std::string Marker(int n, const std::string& name, int type, const std::string& query, int dont_ask) {
  vlinks::dtdef m;
  m.Number = n;
  m.Name = name;
  m.Type = type;
  m.Query = query;
  m.DontAsk = dont_ask;
  return vlinks::ComposeTimeMarker(m);
}

// FromName refers to the marker D1, which the fixture puts on the same sheet.
std::string ParamLink(uint32_t oid, const std::string& serial, int memind) {
  vlinks::celldef c;
  c.ObjId = oid;
  c.SN = serial;
  c.MemInd = memind;
  c.FromName = "D1";
  c.Name = "p";
  return vlinks::ComposeCellLink(c);
}

class Storage : public TavrinTest {
 protected:
  void SetUp() override {
    TavrinTest::SetUp();
    // A failed ASSERT returns only from the function it stands in, so the base's failure has to be
    // asked for here.
    if (HasFatalFailure()) return;
    // The serial number is the one the parameter links carry, and both parameters belong to this
    // device; the scan can therefore match the links with the configuration.
    Device(1, "0812345");
    Parameter(10, 1, 10, 1800);
    Parameter(11, 1, 11, 1);
    // A template with two markers (one asked, with a quote in its question), ten parameter
    // links and two write-back links.
    const int s = Sheet("Лист1");
    Comment(s, 1, 1, Marker(1, "D1", 1, "Дата 'начала'", 0));
    // The final 1 sets DontAsk, which keeps D2 out of RunCmd and out of the names of papers.
    Comment(s, 1, 2, Marker(2, "D2", 2, "Месяц", 1));
    Comment(s, 1, 3, Marker(3, "D3", 4, "Год", 0));
    // Rows 3 to 12 alternate between parameter 10 on even r and parameter 11 on odd r, so a wrong
    // order of the dependency rows would show.
    for (int r = 0; r < 10; ++r) Comment(s, 3 + r, 1, ParamLink(r % 2 == 0 ? 10 : 11, "0812345", r % 2 == 0 ? 10 : 11));
    Comment(s, 3, 5, vlinks::ComposeWriteLink(11, 5));
    Comment(s, 3, 7, vlinks::ComposeWriteLink(10, 0));
    Put(s, 2, 2, vauto::Variant::Str("заголовок"));
    // The bytes are taken last, when the sheet is complete; later changes to the book don't reach
    // the row until a save.
    Report(4, 1, 1, "Баланс O'Neil", "EXCEL", BookBytes());
  }

  // Uses the same offset as SaveTemplate. Sorting by VarNumb makes the comparison independent of
  // the order in which an engine returns rows.
  std::vector<dbtest::Row> Depend(int rid) {
    return Query(cnf, "SELECT VarNumb, BaseId FROM TB_Depend WHERE ObjId=" + std::to_string(0x50000000 + rid) +
                          " ORDER BY VarNumb");
  }
};

TEST_P(Storage, ATemplateIsSavedWithItsRunCmdAndDependencyRowsAndReloaded) {
  ASSERT_EQ(LoadTemplate(book, session, ui, t, 4, "Баланс O'Neil"), kLoaded);
  EXPECT_EQ(ui.progress, std::vector<std::string>{"Shablon \"Баланс O'Neil\" was loaded"});
  EXPECT_EQ(t.RepId, 4);
  EXPECT_FALSE(t.ViewMode);
  // The quote would break a statement put together from text, so this also proves that the value
  // is bound.
  t.TemplateFileName = "O'Neil's file";
  Put(1, 2, 2, vauto::Variant::Str("изменено"));
  vlinks::LinkTables tables;
  ASSERT_TRUE(SaveTemplate(book, session, ui, t, tables)) << (ui.boxes.empty() ? "" : ui.boxes[0].text);
  EXPECT_TRUE(ui.boxes.empty());

  EXPECT_EQ(Query(cnf, "SELECT FileName, Media, RunCmd FROM TB_Reports WHERE RepId=4"),
            (std::vector<dbtest::Row>{{"O'Neil's file", "EXCEL", "DT1=\"@1:Дата 'начала'\" DT3=\"@4:Год\" "}}));
  std::vector<dbtest::Row> expected;
  // The ten parameter links come first as 1 to 10, followed by the write-back links as 11 and 12
  // in the order of their columns.
  for (int r = 0; r < 10; ++r) expected.push_back({std::to_string(r + 1), r % 2 == 0 ? "10" : "11"});
  expected.push_back({"11", "11"});
  expected.push_back({"12", "10"});
  EXPECT_EQ(Depend(4), expected);

  // Reloaded into an empty workbook: the saved content comes back.
  book.Book().sheets.clear();
  // Without the reset, the load would merely close the open template and return kLoadClosedOpen.
  t = OpenTemplate{};
  ASSERT_EQ(LoadTemplate(book, session, ui, t, 4, "Баланс O'Neil"), kLoaded);
  EXPECT_EQ(At(1, 2, 2).Text(), "изменено");
  EXPECT_EQ(t.TemplateFileName, "O'Neil's file");

  // Saved again without links: no dependency rows are left.
  for (auto& [pos, cell] : book.Book().sheets[0].cells) cell.has_comment = false;
  // The tables still hold the links of the first save. The empty result shows that the scan
  // replaces them and doesn't add to them.
  ASSERT_TRUE(SaveTemplate(book, session, ui, t, tables));
  EXPECT_TRUE(Depend(4).empty());
  EXPECT_EQ(Query(cnf, "SELECT RunCmd FROM TB_Reports WHERE RepId=4"), (std::vector<dbtest::Row>{{""}}));
  // Nothing else uses this folder: the workbook written by BookBytes lies one level above it.
  EXPECT_TRUE(std::filesystem::is_empty(session.temp_dir)) << "temporary workbooks are removed";
}

TEST_P(Storage, AFailedSaveWritesNothing) {
  ASSERT_EQ(LoadTemplate(book, session, ui, t, 4, "Баланс"), kLoaded);
  vlinks::LinkTables tables;
  ASSERT_TRUE(SaveTemplate(book, session, ui, t, tables));
  const auto before = Depend(4);
  // Ten parameter links and two write-back links.
  ASSERT_EQ(before.size(), 12u);

  // The row went away meanwhile: nothing is written, the dependency rows stay.
  Exec(cnf, "DELETE FROM TB_Reports WHERE RepId=4");
  // Had the save gone through, this extra link would make thirteen rows, so an unchanged list
  // proves that nothing was written.
  Comment(1, 20, 1, ParamLink(11, "0812345", 11));
  t.Modified = true;
  EXPECT_FALSE(SaveTemplate(book, session, ui, t, tables));
  EXPECT_TRUE(ui.Shown("Tavrin: ошибка сохранения шаблона"));
  EXPECT_TRUE(ui.Shown("RepId=4"));
  // The change must still count as unsaved after a failure.
  EXPECT_TRUE(t.Modified);
  EXPECT_EQ(Depend(4), before);

  // A scan the user stops saves nothing either.
  Report(4, 1, 1, "Баланс", "EXCEL");
  // The object number is not numeric, which makes the scan put a question to the user.
  Comment(1, 21, 1, "OID=abc FROM=D1:0 NAME=\"x\"");
  ui.boxes.clear();
  ui.answers = {vlinks::Answer::kCancel};
  EXPECT_FALSE(SaveTemplate(book, session, ui, t, tables));
  EXPECT_EQ(Depend(4), before);
  // The recreated row has no RunCmd, and it must stay that way after the cancelled scan.
  EXPECT_EQ(Query(cnf, "SELECT RunCmd FROM TB_Reports WHERE RepId=4"), (std::vector<dbtest::Row>{{""}}));
}

TEST_P(Storage, TwoPapersInOneSecondGetTheirOwnIds) {
  ASSERT_EQ(LoadTemplate(book, session, ui, t, 4, "Баланс O'Neil"), kLoaded);
  vlinks::LinkTables tables;
  ASSERT_TRUE(SaveTemplate(book, session, ui, t, tables));
  // The save has filled the markers. Each now gets 5 March 2024 as its moment, and the paper's
  // name is built from these.
  for (vlinks::dtdef& m : tables.markers) vlinks::SetMarkerMoment(m, static_cast<uint32_t>(Local(2024, 3, 5)));
  int first = 0, second = 0;
  ASSERT_TRUE(SavePaper(book, session, ui, t, tables, &first));
  EXPECT_TRUE(t.PaperSaved);
  ASSERT_TRUE(SavePaper(book, session, ui, t, tables, &second));
  EXPECT_GT(first, 4);
  EXPECT_NE(first, second);
  // The same moment as the fixed clock of the fixture, so both papers carry an equal TmCreate and
  // differ only in RepId.
  const std::string when = std::to_string(Local(2024, 5, 17, 10, 20));
  // D1 adds the full date and D3 only the year; D2 isn't asked and adds nothing.
  const std::string name = "Баланс O'Neil [ 05 мар 2024 2024]";
  EXPECT_EQ(Query(cnf, "SELECT Type, Parent, Name, Media, UserId, TmCreate FROM TB_Reports WHERE RepId IN (" +
                           std::to_string(first) + "," + std::to_string(second) + ") ORDER BY RepId"),
            (std::vector<dbtest::Row>{{"2", "4", name, "EXCEL", "7", when}, {"2", "4", name, "EXCEL", "7", when}}));

  // A paper opens in view mode; a paper made from it names it as its parent.
  OpenTemplate paper;
  // A separate OpenTemplate is needed because t still has report 4 open, and loading into it would
  // only close that.
  ASSERT_EQ(LoadTemplate(book, session, ui, paper, second, name), kLoaded);
  EXPECT_TRUE(paper.ViewMode);
  int third = 0;
  ASSERT_TRUE(SavePaper(book, session, ui, paper, tables, &third));
  // The parent is the paper it was made from, not the template 4 at the start of the chain.
  EXPECT_EQ(Query(cnf, "SELECT Parent FROM TB_Reports WHERE RepId=" + std::to_string(third)),
            (std::vector<dbtest::Row>{{std::to_string(second)}}));
}

TEST_P(Storage, OnlyTheTwoMediaAreLoaded) {
  struct Case {
    const char* media;
    bool loads;
  } cases[] = {{"EXCEL", true}, {"xls", false}, {"Excel", false}, {"", false}, {"PDF", false}};
  int rid = 100;
  for (const Case& c : cases) {
    // Each row holds a proper workbook, so Media alone decides the outcome.
    Report(++rid, 1, 1, "Отчёт", c.media, BookBytes());
    for (bool batch : {false, true}) {
      session.batch = batch;
      ui.boxes.clear();
      ui.progress.clear();
      // A successful load leaves RepId set, and the next round would then close the template
      // instead of loading.
      t = OpenTemplate{};
      EXPECT_EQ(LoadTemplate(book, session, ui, t, rid, "Отчёт"), c.loads ? kLoaded : kLoadFailed) << c.media;
      if (c.loads) continue;
      EXPECT_EQ(t.RepId, 0);
      if (batch) {
        EXPECT_EQ(ui.progress, std::vector<std::string>{std::string("Error while load shablon: Unknown Media=") + c.media});
      } else {
        EXPECT_TRUE(ui.Shown("неизвестный тип документа")) << c.media;
      }
    }
  }
  // A row that does not exist.
  session.batch = true;
  ui.progress.clear();
  t = OpenTemplate{};
  EXPECT_EQ(LoadTemplate(book, session, ui, t, 999, "x"), kLoadFailed);
  ASSERT_EQ(ui.progress.size(), 1u);
  // Only the start is compared, since the rest is the text of the database error.
  EXPECT_EQ(ui.progress[0].rfind("Error while load shablon: ", 0), 0u) << ui.progress[0];
}

TEST_P(Storage, ARowWithoutWorkbookIsReadFromAFileTheUserChooses) {
  // No bytes are given, so Source is stored as NULL.
  Report(20, 1, 1, "Новый", "EXCEL");
  // Batch: nobody to ask.
  session.batch = true;
  EXPECT_EQ(LoadTemplate(book, session, ui, t, 20, "Новый"), kLoadFailed);
  EXPECT_EQ(ui.progress, std::vector<std::string>{"Shablon is absent in database"});
  // Cancelled.
  session.batch = false;
  ui.progress.clear();
  // No file is scripted yet, which has the same effect as closing the dialog without a choice.
  EXPECT_EQ(LoadTemplate(book, session, ui, t, 20, "Новый"), kLoadFailed);
  EXPECT_EQ(t.RepId, 0);
  // A file chosen: loaded, named by the file without folders and extension; stored as xlsx.
  const std::string file = Home() + "/Шаблоны.v2.xls";
  std::string error;
  ASSERT_TRUE(book.Book().Write(file, &error)) << error;
  ui.open_file = file;
  ASSERT_EQ(LoadTemplate(book, session, ui, t, 20, "Новый"), kLoaded);
  // Two dots in the name show that the cut is made at the first one.
  EXPECT_EQ(t.TemplateFileName, "Шаблоны");
  EXPECT_EQ(t.Kind, WorkbookKind::kXlsx);
  // With a template open, a load closes it and loads nothing.
  EXPECT_EQ(LoadTemplate(book, session, ui, t, 4, "Баланс"), kLoadClosedOpen);
  EXPECT_EQ(t.RepId, 0);
}

TEST(WorkbookKinds, AreToldByTheirFirstBytes) {
  struct Case {
    std::string head;
    WorkbookKind kind;
  } cases[] = {
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), WorkbookKind::kXls},
      {std::string("PK\x03\x04", 4) + "....mimetypeapplication/vnd.oasis.opendocument.spreadsheetPK", WorkbookKind::kOds},
      {std::string("PK\x03\x04", 4) + "....mimetypeapplication/vnd.oasis.opendocument.text", WorkbookKind::kUnknown},
      {std::string("PK\x03\x04\x14\0\x06\0", 8) + "[Content_Types].xml", WorkbookKind::kXlsx},
      {"\xD0\xCF\x11\xE0", WorkbookKind::kUnknown},
      {"<html>", WorkbookKind::kUnknown},
      {"", WorkbookKind::kUnknown},
  };
  // The cases include a signature cut in half and a zip with another OpenDocument type; both must
  // be unknown and not pass for xls or xlsx. Heads with zero bytes are built with an explicit
  // length, as a plain literal would end at the first zero.
  for (const Case& c : cases) EXPECT_EQ(DetectWorkbook(c.head), c.kind) << c.head;
  EXPECT_STREQ(ExtensionOf(WorkbookKind::kUnknown), "xlsx");
  EXPECT_EQ(SaveFormatOf(WorkbookKind::kOds), vsheet::kFormatOds);
}

TEST(TempFiles, AreUniqueAndPrivate) {
  EditorSession session;
  const std::string a = MakeTempTemplateName(session, "xlsx");
  const std::string b = MakeTempTemplateName(session, "xlsx");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(a.size() - 5), ".xlsx");
  // Users other than the owner and the group must have no right at all on the folder.
  EXPECT_EQ(std::filesystem::status(session.temp_dir).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  // The path is copied beforehand, so the check doesn't depend on what RemoveTempFolder leaves in
  // the session.
  const std::string folder = session.temp_dir;
  RemoveTempFolder(session);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The bodies of TEST_P run only for the parameters a suite is instantiated with, which happens
// here.
VOLMORA_ON_BOTH_ENGINES(Storage);

}  // namespace
}  // namespace tavrin::test
