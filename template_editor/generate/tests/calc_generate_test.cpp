// A template made in real Calc: saved into its row, reloaded from it, generated and its values
// read back; the stored workbook kinds; one template made into a report by Tavrin's batch run
// and by Kalvor alike; on both engines.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>

#include "common/memory/mem.h"
#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/time_marker.h"
#include "report_generator/spreadsheet/tests/calc_environment.h"
#include "template_editor/generate/generate_report.h"
#include "template_editor/storage/template_store.h"
#include "template_editor/storage/tests/tavrin_fixture.h"
#include "platform/os/installation.h"
#include "platform/os/mailslot.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace tavrin::test {
namespace {

class CalcTemplate : public TavrinTest {};

std::string Source(int cnf, int rid) {
  vcommon::mem m;
  vcommon::MemInit(&m);
  const std::string sql = "SELECT Source FROM TB_Reports WHERE RepId=" + std::to_string(rid);
  EXPECT_GE(ODBC_GetLongData(cnf, sql.c_str(), &m), 0);
  std::string bytes(vcommon::MemPtr(&m) != nullptr ? vcommon::MemPtr(&m) : "", vcommon::MemLen(&m));
  vcommon::MemFree(&m);
  return bytes;
}

TEST_P(CalcTemplate, IsSavedReloadedAndGenerated) {
  Device(1, "0812345");
  Parameter(10, 1, 10, 1800);
  Property(1, "ADDR", "ул. Садовая, 5");
  std::vector<std::pair<int64_t, double>> v;
  for (int k = 0; k < 48; ++k) {
    if (k != 3) v.emplace_back(Local(2024, 3, 5) + k * 1800, 0.5 * k);
  }
  Values(10, v);
  Report(4, 1, 1, "Сутки", "EXCEL");

  // The template, made in Calc.
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  vlinks::dtdef m;
  m.Number = 1;
  m.Name = "D1";
  m.Type = 1;
  m.Query = "Дата отчёта";
  m.DontAsk = 1;
  office.SetComment("A1", vlinks::ComposeTimeMarker(m), false);
  office.SetValue("A1", vauto::Variant::Date(Ole(2024, 3, 5)));
  vlinks::celldef c;
  c.ObjId = 10;
  c.SN = "0812345";
  c.MemInd = 10;
  c.FromName = "D1";
  c.ToName = "D1";
  c.ToShift = 1;
  c.Name = "A+";
  c.MultiLine = true;
  c.View = 3;
  c.IfNo = 2;
  office.SetComment("B3", vlinks::ComposeCellLink(c), false);
  office.SetComment("E1", "PROP=ADDR SN=0812345", false);
  office.SetValue("B2", vauto::Variant::Str("Значение"));

  t.RepId = 4;
  t.TemplateName = "Сутки";
  t.TemplateFileName = "сутки";
  vlinks::LinkTables tables;
  ASSERT_TRUE(SaveTemplate(office, session, ui, t, tables)) << (ui.boxes.empty() ? "" : ui.boxes[0].text);
  EXPECT_EQ(DetectWorkbook(Source(cnf, 4).substr(0, 128)), WorkbookKind::kXlsx) << "new templates are stored as xlsx";
  EXPECT_EQ(Query(cnf, "SELECT VarNumb, BaseId FROM TB_Depend WHERE ObjId=" + std::to_string(0x50000004)),
            (std::vector<dbtest::Row>{{"1", "10"}}));

  // Reloaded from the row into a fresh document, then generated.
  office.NewWorkbook();
  t = OpenTemplate{};
  ASSERT_EQ(LoadTemplate(office, session, ui, t, 4, "Сутки", true), kLoaded) << ::testing::PrintToString(ui.progress);
  office.SelectSheet(1);
  EXPECT_EQ(office.GetValue("B2").Text(), "Значение");
  EXPECT_FALSE(office.GetComment("B3").empty());
  session.batch = true;
  const GenerateOutcome g = GenerateReport(office, session, ui, t, tables);
  ASSERT_TRUE(g.completed) << g.error;
  EXPECT_EQ(g.values_read, 48);
  office.SelectSheet(1);
  EXPECT_DOUBLE_EQ(office.GetValue("B3").AsDouble(), 0);
  EXPECT_DOUBLE_EQ(office.GetValue("C3").AsDouble(), Ole(2024, 3, 5));
  EXPECT_EQ(office.GetValue("B6").Text(), "#err#");
  EXPECT_DOUBLE_EQ(office.GetValue("B7").AsDouble(), 2);
  EXPECT_DOUBLE_EQ(office.GetValue("B50").AsDouble(), 23.5);
  EXPECT_DOUBLE_EQ(office.GetValue("C50").AsDouble(), Ole(2024, 3, 5, 23, 30));
  EXPECT_EQ(office.GetValue("E1").Text(), "ул. Садовая, 5");

  // The report kept as an Excel 97 paper: stored in that format and read back as it.
  t.Kind = WorkbookKind::kXls;
  int paper = 0;
  ASSERT_TRUE(SavePaper(office, session, ui, t, tables, &paper));
  EXPECT_EQ(DetectWorkbook(Source(cnf, paper).substr(0, 128)), WorkbookKind::kXls);
  office.NewWorkbook();
  OpenTemplate p;
  ASSERT_EQ(LoadTemplate(office, session, ui, p, paper, "Сутки [ 05 мар 2024]", true), kLoaded);
  EXPECT_EQ(p.Kind, WorkbookKind::kXls);
  EXPECT_TRUE(p.ViewMode);
  office.SelectSheet(1);
  EXPECT_DOUBLE_EQ(office.GetValue("B50").AsDouble(), 23.5);

  // An OpenDocument export is told as such.
  p.Kind = WorkbookKind::kOds;
  const std::string ods = Home() + "/export.ods";
  ASSERT_TRUE(ExportTemplateFile(office, p, ods));
  EXPECT_EQ(DetectWorkbookFile(ods), WorkbookKind::kOds);
}

TEST_P(CalcTemplate, TheTavrinProgramRunsABatchWithProgressLines) {
  Device(1, "0812345");
  Parameter(10, 1, 10, 1800);
  Values(10, {{Local(2024, 3, 5, 1), 1.25}, {Local(2024, 3, 5, 2), 2}});
  Report(4, 1, 1, "Сутки", "EXCEL");
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  office.NewWorkbook();
  office.SelectSheet(1);
  vlinks::dtdef m;
  m.Number = 1;
  m.Name = "D1";
  m.Type = 1;
  m.Query = "Дата";
  m.DontAsk = 1;
  office.SetComment("A1", vlinks::ComposeTimeMarker(m), false);
  office.SetValue("A1", vauto::Variant::Date(Ole(2024, 3, 5)));
  office.SetComment("B3", "OID=10 FROM=D1:0 TO=D1:1 NAME=\"A+\" VIEW=1 SN=0812345 MEMIND=10 FUNC=7 NEWPERIOD=-1", false);
  t.RepId = 4;
  t.TemplateName = "Сутки";
  vlinks::LinkTables tables;
  ASSERT_TRUE(SaveTemplate(office, session, ui, t, tables));
  ASSERT_GT(AddUser("batch", "b", "batch-1", rtReports, 1), 0);
  std::string account = "batch";
  ASSERT_EQ(RgGet("TavrinBatchUser", account.data(), -1), 1);

  vos::MailslotReader reader("tavrin-calc");
  ASSERT_TRUE(reader.Ok()) << reader.Error();
  const std::string html = Home() + "/out/report.htm";
  testing_support::RunResult r = testing_support::RunProgram(
      {testing_support::ProgramPath("Tavrin"), "RID=4", "MAIL=tavrin-calc", "HTML=" + html}, {}, std::chrono::seconds(600));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  while (auto line = reader.Read(std::chrono::milliseconds(lines.empty() ? 60000 : 0))) {
    lines.push_back(line->substr(line->find("Tavrin: ") + 8));
  }
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], std::string("Try to open shablon, RID=4") + '\0');
  EXPECT_EQ(lines[1], std::string("Shablon \"Сутки\" was loaded") + '\0');
  EXPECT_NE(lines[2].find("Прочитано 1 значений"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "Отчет сохранен в " + html + '\0');
  EXPECT_NE(testing_support::ReadFile(html).find("3.25"), std::string::npos) << "the day's sum is in the page";

  // A stop request while a batch runs ends its office: the office's private folder goes.
  const std::string tmp = Home() + "/tmp";
  std::filesystem::create_directories(tmp);
  auto offices = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
      if (e.path().filename().string().rfind("volmora-office-", 0) == 0) names.push_back(e.path().string());
    }
    return names;
  };
  testing_support::ChildProcess batch({testing_support::ProgramPath("Tavrin"), "RID=4", "HTML=" + html},
                                      {{"TMPDIR", tmp}});
  ASSERT_TRUE(testing_support::WaitFor([&] { return !offices().empty(); }, std::chrono::seconds(300))) << batch.Err();
  ASSERT_TRUE(batch.Signal(SIGTERM));
  const std::optional<int> status = batch.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.has_value()) << "the batch did not end";
  EXPECT_TRUE(offices().empty()) << ::testing::PrintToString(offices()) << " after status " << *status << batch.Err();
}

// One template with query links whose rows a formula adds and a link that names no marker,
// made into a report by Kalvor and by Tavrin's batch run.
class BothPrograms : public TavrinTest {
 protected:
  void SetUp() override {
    TavrinTest::SetUp();
    if (HasFatalFailure()) return;
    Device(1, "0812345");
    Parameter(10, 1, 10, 1800);
    Values(10, {{Local(2024, 3, 1, 1), 1000.125}, {Local(2024, 3, 2, 1), 2.5}, {Local(2024, 3, 3, 1), 0.375}});
    Report(4, 1, 1, "Март", "EXCEL");
    ASSERT_GT(AddUser("batch", "b", "batch-1", rtReports, 1), 0);
    std::string account = "batch";
    ASSERT_EQ(RgGet("TavrinBatchUser", account.data(), -1), 1);
    ASSERT_EQ(vos::MakeFolders(Home() + "/Logs"), 0);
    ASSERT_EQ(vos::MakeFolders(Home() + "/out"), 0);

    vsheet::xOffice& office = vsheet::testing::SharedCalc();
    office.NewWorkbook();
    office.SelectSheet(1);
    office.SetComment("A1", "DATE=DT1 NAME=\"D1\" TYPE=2 QUERY=\"Месяц\" DONTASK=1", false);
    office.SetValue("A1", vauto::Variant::Date(Ole(2024, 3, 1)));
    // The archive's rows of the month: their dates, values and ObjIds, the cells below moved down.
    office.SetComment("B3", "DSN=Volmora SELECT=\"DT,Val,ObjId\" FROM=\"Trend\" WHERE=\"ObjId=10 AND DT>=[D1:0] AND "
                            "DT<[D1:1]\" ORDERBY=\"DT\" ASTIME=1 LIMIT=0 SHIFT=-1", false);
    office.SetValue("B4", vauto::Variant::Str("под запросом"));
    office.SetValue("E1", vauto::Variant::Str("Итого"));
    office.SetFormula("F1", "=SUM(C3:C20)");
    // A serial number that reads as a number, and the device's number.
    office.SetComment("G3", "DSN=VolmoraCNF SELECT=\"SerialNumb,DevId\" FROM=\"TB_Devices\"", false);
    const std::string link = "OID=10 NAME=\"A+\" VIEW=1 SN=0812345 MEMIND=10 PERIOD=1800 FUNC=7 NEWPERIOD=-1 ";
    office.SetComment("I3", link + "FROM=D1:0 TO=D1:1", false);
    office.SetComment("J3", link + "FROM=D9:0 TO=D1:1", false);
    t.RepId = 4;
    t.TemplateName = "Март";
    vlinks::LinkTables tables;
    ASSERT_TRUE(SaveTemplate(office, session, ui, t, tables));
  }
};
VOLMORA_ON_BOTH_ENGINES(BothPrograms);

// One cell of a page the office wrote: its text, and the number it holds with its format
// (both empty for a text).
struct PageCell {
  std::string text, number, format;
  bool operator==(const PageCell&) const = default;
};

// The cells of the page's table row by row; the links' comments in a cell are left out.
std::vector<std::vector<PageCell>> PageCells(const std::string& page) {
  auto attribute = [](const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
  };
  std::vector<std::vector<PageCell>> rows;
  for (size_t tr = page.find("<tr>"); tr != std::string::npos; tr = page.find("<tr>", tr + 1)) {
    const size_t tr_end = page.find("</tr>", tr);
    std::vector<PageCell>& row = rows.emplace_back();
    for (size_t td = page.find("<td", tr); td < tr_end; td = page.find("<td", td + 1)) {
      const size_t open_end = page.find('>', td);
      const std::string tag = page.substr(td, open_end - td);
      std::string inner = page.substr(open_end + 1, page.find("</td>", open_end) - open_end - 1);
      for (size_t c; (c = inner.find("<comment>")) != std::string::npos;) {
        inner.erase(c, inner.find("</comment>", c) + 10 - c);
      }
      std::string text;
      bool in_tag = false;
      for (char ch : inner) {
        if (ch == '<') in_tag = true;
        if (!in_tag && ch != '\n' && ch != '\t') text += ch;
        if (ch == '>') in_tag = false;
      }
      row.push_back({text, attribute(tag, "sdval"), attribute(tag, "sdnum")});
    }
  }
  return rows;
}

std::string LastLine(const std::string& log) {
  const std::string text = log.substr(0, log.size() - (!log.empty() && log.back() == '\n'));
  return text.substr(text.rfind('\n') + 1);
}

// Both programs make the report through the one fill: the same cells in their pages (numbers as
// numbers that the formula adds, texts as texts, the ASTIME column as dates, the bad link's
// cell with its reason), the same exit status 2, and the reason on standard error and in each
// one's log, whose last line is that status.
TEST_P(BothPrograms, MakeOneReportWithTheSameCellsStatusAndReasons) {
  const std::string kalvor_copy = Home() + "/out/kalvor.xls", kalvor_page = Home() + "/out/kalvor.htm",
                    tavrin_page = Home() + "/out/tavrin.htm";
  const testing_support::RunResult kalvor = testing_support::RunProgram(
      {testing_support::ProgramPath("Kalvor"), "RID=4", "XLS=" + kalvor_copy, "HTML=" + kalvor_page, "NOWINDOW"},
      {{"QUERY_STRING", std::nullopt}}, std::chrono::seconds(600));
  const testing_support::RunResult tavrin = testing_support::RunProgram(
      {testing_support::ProgramPath("Tavrin"), "RID=4", "HTML=" + tavrin_page}, {}, std::chrono::seconds(600));
  const std::string logs[] = {testing_support::ReadFile(Home() + "/Logs/Kalvor.log"),
                              testing_support::ReadFile(Home() + "/Logs/Tavrin.log")};
  const testing_support::RunResult* runs[] = {&kalvor, &tavrin};
  const char* names[] = {"Kalvor", "Tavrin"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(runs[i]->status, 2) << runs[i]->err << logs[i];
    EXPECT_NE(runs[i]->err.find(std::string(names[i]) + ": Date D9 not found\n"), std::string::npos) << runs[i]->err;
    EXPECT_NE(logs[i].find("  !  Date D9 not found\n"), std::string::npos) << logs[i];
    EXPECT_NE(logs[i].find("  !  1 links of the report could not be filled: their cells show why\n"), std::string::npos);
    EXPECT_EQ(LastLine(logs[i]).substr(14), "  ?  ends with status 2") << logs[i];
  }

  const auto cells = PageCells(testing_support::ReadFile(kalvor_page));
  EXPECT_EQ(PageCells(testing_support::ReadFile(tavrin_page)), cells);
  ASSERT_GE(cells.size(), 6u);
  ASSERT_GE(cells[2].size(), 10u);
  EXPECT_EQ(cells[0][5], (PageCell{"1003", "1003", "1033;"})) << "the formula adds the query's values";
  EXPECT_EQ(cells[2][2], (PageCell{"1000.125", "1000.125", "1033;"}));
  EXPECT_EQ(cells[4][2], (PageCell{"0.375", "0.375", "1033;"}));
  EXPECT_EQ(cells[2][3], (PageCell{"10", "10", "1033;"}));
  EXPECT_EQ(cells[2][1].text, "01.03.2024 01:00:00");
  EXPECT_EQ(cells[2][1].number.substr(0, 6), "45352.") << "a date";
  EXPECT_EQ(cells[2][6].text, "0812345");
  EXPECT_EQ(cells[2][6].number, "") << "a text that reads as a number stays a text";
  EXPECT_EQ(cells[2][7], (PageCell{"1", "1", "1033;"}));
  EXPECT_EQ(cells[2][8], (PageCell{"1003", "1003", "1033;"})) << "the good parameter link";
  EXPECT_EQ(cells[2][9].text, "Date D9 not found");
  EXPECT_EQ(cells[5][1].text, "под запросом") << "moved below the query's rows";

  // The workbook copy holds the very numbers.
  vsheet::xOffice& office = vsheet::testing::SharedCalc();
  std::string copy = kalvor_copy;
  ASSERT_TRUE(office.OpenWorkbook(copy, 1)) << office.LastErrorText();
  office.SelectSheet(1);
  EXPECT_EQ(office.GetValue("F1"), vauto::Variant::R8(1003));
  EXPECT_EQ(office.GetValue("C3"), vauto::Variant::R8(1000.125));
  EXPECT_EQ(office.GetValue("B3"), vauto::Variant::R8(Ole(2024, 3, 1, 1)));
  EXPECT_EQ(office.GetValue("G3"), vauto::Variant::Str("0812345"));
}

// A stop request to the editor's window ends it in order: its office and the office's private
// folder go, and so does its own folder of temporary workbooks.
TEST_P(CalcTemplate, TheEditorsWindowEndsInOrderOnAStopRequest) {
  const std::string tmp = Home() + "/tmp", patterns = Home() + "/Patterns";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(patterns);
  auto folders = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  };
  auto holds = [&](const std::string& folder, const char* prefix) {
    for (const std::string& n : folders(folder)) {
      if (n.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  testing_support::ChildProcess editor({testing_support::ProgramPath("Tavrin")},
                                       {{"TMPDIR", tmp}, {"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", std::nullopt}});
  // The office runs (its private folder) and the window has its folder of temporary workbooks.
  ASSERT_TRUE(testing_support::WaitFor([&] { return holds(tmp, "volmora-office-") && holds(patterns, "tavrin-"); },
                                       std::chrono::seconds(300)))
      << ::testing::PrintToString(folders(tmp)) << editor.Err();
  ASSERT_TRUE(editor.Signal(SIGTERM));
  const std::optional<int> status = editor.Wait(std::chrono::seconds(120));
  ASSERT_TRUE(status.has_value()) << "the editor did not end";
  EXPECT_EQ(*status, 0) << editor.Err();
  EXPECT_FALSE(holds(tmp, "volmora-office-")) << ::testing::PrintToString(folders(tmp)) << editor.Err();
  EXPECT_FALSE(holds(patterns, "tavrin-"));
}

VOLMORA_ON_BOTH_ENGINES(CalcTemplate);

}  // namespace
}  // namespace tavrin::test
