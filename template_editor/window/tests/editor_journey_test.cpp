// The main window as a template author uses it, offscreen beside a real (headless) Calc, on
// both engines: log on, open a template row that holds no workbook yet (read from a file), add
// a time marker to a cell, open the universal link button's dialogs, save into the row, close
// and open it again from the database; a report user on the same document gets protected sheets
// (the installation's key) and no link commands; save as HTML and export; the reload of view
// mode closes the document and loads it on the timer's third tick; generation asks the dates and
// the report is stored once as a paper. A screenshot of the editor holding the template is saved.
#include <gtest/gtest.h>

#include <QAction>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTextBrowser>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <map>

#include <pthread.h>
#include <signal.h>

#include "components/app/logon_dialog.h"
#include "components/app/screenshot.h"
#include "components/app/termination.h"
#include "components/data/tvolmora.h"
#include "components/reports/date_prompt_dialog.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "platform/core/volmora.h"
#include "appbase/template_links/time_marker.h"
#include "platform/os/stop_signals.h"
#include "tests/support/temp_home.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/marker_dialog.h"
#include "template_editor/param_link_dialog.h"
#include "template_editor/template_chooser.h"
#include "template_editor/window/editor_window.h"
#include "template_editor/window/editor_workbook.h"
#include "template_editor/window/tests/editor_fixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using test::kMonthMarker;

class EditorJourney : public test::EditorDbTest {};

// How many lines of the operator log hold `text`.
int OperatorLogLines(const std::string& text) {
  std::ifstream f(vcore::OperatorLogPath());
  int n = 0;
  for (std::string line; std::getline(f, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

TEST_P(EditorJourney, OpenLinkSaveAndOpenAgainInCalc) {
  vgui::testkit::ScriptedPrompter prompter;
  EditorWorkbook book;
  ASSERT_TRUE(book.Started()) << book.ErrorText();
  const fs::path workbook = MakeTemplate(book);
  ASSERT_TRUE(fs::exists(workbook)) << book.ErrorText();

  EditorWindow window(book, QString::fromStdString((dir_ / "temp").string()));
  // The file questions: the workbook for a row without one, then the HTML and export files.
  std::vector<FileQuestion> questions;
  const fs::path html = dir_ / "report.htm", exported = dir_ / "export.xlsx";
  window.ask_file = [&](const FileQuestion& q) {
    questions.push_back(q);
    const fs::path& file = !q.save ? workbook : q.default_suffix == "htm" ? html : exported;
    return QString::fromStdString(file.string());
  };
  std::vector<std::string> dialogs;
  bool accept_marker = false;
  window.run_dialog = [&](QDialog& d) -> int {
    dialogs.push_back(d.metaObject()->className());
    if (auto* chooser = dynamic_cast<TemplateChooser*>(&d)) {
      chooser->Logic().TemplateSelected(2, QString(), QStringLiteral("Отчёт"));
      chooser->Logic().OpenTemplate();
      return QDialog::Accepted;
    }
    if (auto* prompt = dynamic_cast<vgui::DatePromptDialog*>(&d)) {
      prompt->show();
      prompt->DatePicker()->setDate(QDate(2026, 3, 1));
      prompt->OkButton()->click();
      return prompt->result();
    }
    if (auto* marker = dynamic_cast<MarkerDialog*>(&d); marker && accept_marker) {
      marker->show();
      marker->Question()->setText(QStringLiteral("Начало суток"));
      marker->OkButton()->click();
      return marker->result();
    }
    return QDialog::Rejected;
  };
  window.resize(900, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Report Editor [noreport] --- nouser"));
  EXPECT_EQ(window.Panel(2)->text(), QStringLiteral("User is absent"));
  EXPECT_FALSE(window.Action("RepOpen")->isEnabled());

  // Log on through the core's logon dialog.
  SetLogonPrompt(vgui::PrompterLogon, nullptr);
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  window.Action("UsrOpen")->trigger();
  SetLogonPrompt(nullptr, nullptr);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Report Editor [noreport] --- admin"));
  EXPECT_TRUE(window.Action("RepOpen")->isEnabled());
  EXPECT_FALSE(window.LinkToolButton()->isEnabled());

  // Open: the chooser; the row has no workbook yet, so it is read from a file.
  window.Action("RepOpen")->trigger();
  ASSERT_EQ(window.State().rep_id, 2) << (prompter.Calls().empty() ? "" : prompter.Calls().back().text.toStdString());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_FALSE(questions[0].save);
  EXPECT_EQ(window.Document().TemplateFileName, "balance");
  EXPECT_TRUE(book.IsOpen());
  EXPECT_FALSE(window.State().view_mode);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Report Editor [Отчёт] --- admin"));
  EXPECT_EQ(window.Panel(0)->text(), QStringLiteral("SAVED"));
  EXPECT_EQ(window.Panel(2)->text(), QStringLiteral("admin: Enable EDIT; RUN; "));
  EXPECT_TRUE(window.LinkToolButton()->isEnabled());
  EXPECT_FALSE(window.Action("RepOpen")->isEnabled());
  EXPECT_FALSE(window.Action("Quit")->isEnabled());
  EXPECT_FALSE(book.SheetProtected(1)) << "a template editor works on open sheets";
  EXPECT_TRUE(window.DocumentArea()->toPlainText().contains(QStringLiteral("Итого за месяц")))
      << "Calc's page of the sheet is shown: " << window.DocumentArea()->toPlainText().toStdString();
  const std::string sheet = book.SheetName(1);

  // A time marker on C5 through the Link menu.
  book.Select({sheet, 5, 3});
  accept_marker = true;
  window.Action("LnkDtTm")->trigger();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back(), "tavrin::MarkerDialog");
  vlinks::dtdef added;
  ASSERT_TRUE(vlinks::ParseTimeMarker(book.CellComment({sheet, 5, 3}), added)) << book.CellComment({sheet, 5, 3});
  EXPECT_EQ(added.Query, "Начало суток");
  EXPECT_EQ(added.Number, 2);
  EXPECT_FALSE(book.Office().IsCommentVisible("C5"));
  EXPECT_EQ(window.Links().markers.size(), 2u) << "the links are scanned again after a marker";
  EXPECT_TRUE(window.State().modified);
  EXPECT_EQ(window.Panel(0)->text(), QStringLiteral("CHANGED"));

  // The universal button: the marker's dialog on A1 (cancelled: nothing changes), the parameter
  // link's on B3.
  accept_marker = false;
  book.Select({sheet, 1, 1});
  window.LinkToolButton()->click();
  EXPECT_EQ(dialogs.back(), "tavrin::MarkerDialog");
  EXPECT_EQ(book.CellComment({sheet, 1, 1}), kMonthMarker);
  book.Select({sheet, 3, 2});
  window.LinkToolButton()->click();
  EXPECT_EQ(dialogs.back(), "tavrin::ParamLinkDialog");
  EXPECT_EQ(book.CellComment({sheet, 3, 2}), "");

  vgui::SaveScreenshot(&window, QStringLiteral("tavrin_editor_") + (Pg() ? "pg" : "sqlite"));

  // The question whether to save the changes: the question in the box, the name in the title.
  EXPECT_EQ(OperatorLogLines("Шаблон \"Отчёт\" открыт"), 1) << "each event once in the operator log";
  prompter.ClearCalls();
  window.AskSaveChanges();  // answered No: the changes stay unsaved
  const auto save_question = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(save_question.size(), 1u);
  EXPECT_EQ(save_question[0].title, QStringLiteral("Отчёт"));
  EXPECT_EQ(save_question[0].text, QStringLiteral("Шаблон был изменен. Сохранить?"));

  // Save: the workbook, its RunCmd and its file name go to the row; the event is logged once.
  window.Action("RepSave")->trigger();
  window.TakeOfficeEvents();
  EXPECT_EQ(OperatorLogLines("Шаблон \"Отчёт\" записан"), 1);
  EXPECT_FALSE(window.State().modified) << "the save's own unprotecting is no change";
  const auto row = Query(cnf_, "SELECT FileName, Media, RunCmd FROM TB_Reports WHERE RepId=2");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], "balance");
  EXPECT_EQ(row[0][1], "EXCEL");
  EXPECT_EQ(row[0][2], "DT1=\"@2:Месяц\" DT2=\"@5:Начало суток\" ");
  EXPECT_EQ(window.Panel(0)->text(), QStringLiteral("SAVED"));

  // Exit is refused while a document is open; Close, then open again: the marker was stored.
  window.Action("Quit")->trigger();
  EXPECT_FALSE(window.QuitRequested());
  window.Action("RepClose")->trigger();
  EXPECT_EQ(window.State().rep_id, 0);
  EXPECT_FALSE(book.IsOpen());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Report Editor [noreport] --- admin"));
  EXPECT_TRUE(window.Action("Quit")->isEnabled());
  EXPECT_FALSE(window.DocumentArea()->toPlainText().contains(QStringLiteral("Итого за месяц")));
  window.Action("RepOpen")->trigger();
  ASSERT_EQ(window.State().rep_id, 2);
  EXPECT_EQ(OperatorLogLines("Шаблон \"Отчёт\" открыт"), 2) << "opened twice, logged twice";
  ASSERT_TRUE(vlinks::ParseTimeMarker(book.CellComment({sheet, 5, 3}), added));
  EXPECT_EQ(added.Query, "Начало суток");

  // Opened again from the database, without a file question.
  EXPECT_EQ(questions.size(), 1u);

  // A report user on the same document: protected sheets, no links, no save.
  CloseUser();
  ASSERT_EQ(LogOn("viewer", "viewer-1"), rtReports);
  window.UpdateUserState();
  EXPECT_EQ(window.Panel(2)->text(), QStringLiteral("viewer: Enable RUN; "));
  EXPECT_FALSE(window.LinkToolButton()->isEnabled());
  EXPECT_FALSE(window.Action("RepSave")->isEnabled());
  EXPECT_TRUE(window.Action("Generate")->isEnabled());
  window.ProtectSheets(false);
  EXPECT_TRUE(book.SheetProtected(1));
  window.TakeOfficeEvents();
  EXPECT_FALSE(window.State().modified) << "protecting the sheets changes nothing of the template";
  // The sheets are protected with the installation's key (the setting "SheetKey").
  window.UnprotectSheets();
  EXPECT_FALSE(book.SheetProtected(1));
  char key[] = "installation key 1";
  ASSERT_EQ(RgGet("SheetKey", key, -1), 1);
  EXPECT_EQ(window.ProtectionKey(), key);
  window.ProtectSheets(false);
  EXPECT_ANY_THROW(book.Unprotect("some other key"));
  EXPECT_TRUE(book.SheetProtected(1));
  book.Unprotect(key);
  EXPECT_FALSE(book.SheetProtected(1));
  window.ProtectSheets(false);

  // Export and save as HTML ask for the file (HTML always, also with the key HTML given).
  questions.clear();
  std::vector<QString> lines;
  window.progress = [&](const QString& line) { lines.push_back(line); };
  window.Action("SaveAsHTML")->trigger();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Save shablon to HTML-file"));
  EXPECT_EQ(questions[0].name, QStringLiteral("Отчёт"));
  ASSERT_TRUE(fs::exists(html));
  EXPECT_GT(fs::file_size(html), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], QStringLiteral("Отчет сохранен в ") + QString::fromStdString(html.string()));
  EXPECT_TRUE(book.SheetProtected(1)) << "protected again after the HTML";
  window.Action("RepExport")->trigger();
  ASSERT_TRUE(fs::exists(exported));
  EXPECT_GT(fs::file_size(exported), 0u);
  const size_t shown = dialogs.size();
  window.Link(LinkKind::kTimeMarker);
  EXPECT_EQ(dialogs.size(), shown) << "no link dialog without the right";

  // View mode: Reload closes the document and loads the template on the third tick.
  window.Document().ViewMode = true;
  window.UpdateUserState();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Report Viewer [Отчёт] --- viewer"));
  ASSERT_TRUE(window.Action("ReLoad")->isEnabled());
  window.Action("ReLoad")->trigger();
  EXPECT_EQ(window.State().rep_id, 0);
  EXPECT_FALSE(book.IsOpen());
  EXPECT_EQ(window.Timer().State(), TimerStates::kReload);
  window.TimerTick();
  window.TimerTick();
  EXPECT_EQ(window.State().rep_id, 0);
  window.TimerTick();
  EXPECT_EQ(window.State().rep_id, 2);
  EXPECT_TRUE(book.IsOpen());
  EXPECT_FALSE(window.State().view_mode);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Report Editor [Отчёт] --- viewer"));
  EXPECT_TRUE(book.SheetProtected(1)) << "a report user sees protected sheets";

  // Generation (the dates asked), then the report stored once as a paper of row 2.
  const size_t asked = dialogs.size();
  window.Action("Generate")->trigger();
  EXPECT_TRUE(window.State().view_mode) << (prompter.Calls().empty() ? "" : prompter.Calls().back().text.toStdString());
  EXPECT_EQ(dialogs.size(), asked + 2) << "one date prompt per asked marker";
  EXPECT_FALSE(window.Action("RepSave")->isEnabled());
  EXPECT_FALSE(window.LinkToolButton()->isEnabled());
  ASSERT_TRUE(window.Action("PaperSave")->isEnabled());
  window.Action("PaperSave")->trigger();
  EXPECT_FALSE(window.Action("PaperSave")->isEnabled()) << "a paper is stored once per generation";
  const auto papers = Query(cnf_, "SELECT Name FROM TB_Reports WHERE Type=2 AND Parent=2 ORDER BY RepId");
  ASSERT_EQ(papers.size(), 2u) << "the fixture's paper and the new one";
  EXPECT_EQ(papers[1][0].rfind("Отчёт [", 0), 0u) << papers[1][0];
}

// A generated report on screen is never saved over its template: whatever marks it changed, the
// close asks nothing and the template row keeps its bytes, as does Save. A stop request ends the
// program at once with nobody asked, also while the template has unsaved changes.
TEST_P(EditorJourney, AGeneratedReportIsNeverSavedOverItsTemplate) {
  vgui::testkit::ScriptedPrompter prompter;
  EditorWorkbook book;
  ASSERT_TRUE(book.Started()) << book.ErrorText();
  const fs::path workbook = MakeTemplate(book);
  EditorWindow window(book, QString::fromStdString((dir_ / "temp").string()));
  window.ask_file = [&](const FileQuestion&) { return QString::fromStdString(workbook.string()); };
  window.run_dialog = [&](QDialog& d) -> int {
    if (auto* chooser = dynamic_cast<TemplateChooser*>(&d)) {
      chooser->Logic().TemplateSelected(2, QString(), QStringLiteral("Отчёт"));
      chooser->Logic().OpenTemplate();
      return QDialog::Accepted;
    }
    if (auto* prompt = dynamic_cast<vgui::DatePromptDialog*>(&d)) {
      prompt->show();
      prompt->DatePicker()->setDate(QDate(2026, 3, 1));
      prompt->OkButton()->click();
      return prompt->result();
    }
    return QDialog::Rejected;
  };
  ASSERT_NE(LogOn("admin", "admin-1"), 0);
  window.UpdateUserState();
  window.Action("RepOpen")->trigger();
  ASSERT_EQ(window.State().rep_id, 2);
  window.Action("RepSave")->trigger();
  const fs::path stored = dir_ / "stored.bin";
  auto stored_bytes = [&] {
    vgui::TVolmora db;
    db.Open(QStringLiteral("VolmoraCNF"));
    EXPECT_TRUE(db.GetFile(QStringLiteral("SELECT Source FROM TB_Reports WHERE RepId=2"),
                           QString::fromStdString(stored.string())));
    return testing_support::ReadFile(stored.string());
  };
  const std::string template_bytes = stored_bytes();
  ASSERT_FALSE(template_bytes.empty());
  auto save_questions = [&] {
    int n = 0;
    for (const auto& c : prompter.CallsOf(QStringLiteral("ask"))) n += c.text == QStringLiteral("Шаблон был изменен. Сохранить?");
    return n;
  };

  window.Action("Generate")->trigger();
  ASSERT_TRUE(window.State().view_mode);
  // A change of the report on screen does not make the template changed.
  book.Office().SelectSheet(1);
  book.Office().SetValue("D7", vauto::Variant::R8(42));
  window.TakeOfficeEvents();
  EXPECT_FALSE(window.State().modified);
  // Whatever marked it changed: Save writes nothing, Close asks nothing (a Yes would be taken).
  window.Document().Modified = true;
  window.RepSave();
  prompter.AnswerButton(QMessageBox::Yes);
  window.Action("RepClose")->trigger();
  EXPECT_EQ(save_questions(), 0);
  EXPECT_EQ(window.State().rep_id, 0);
  EXPECT_EQ(stored_bytes(), template_bytes) << "the template row holds the template, not the report";
  prompter.ClearCalls();

  // A stop request while the template has unsaved changes: the program's loop ends, nobody is
  // asked, nothing is written.
  window.Action("RepOpen")->trigger();
  ASSERT_EQ(window.State().rep_id, 2);
  ASSERT_FALSE(window.State().view_mode);
  window.Document().Modified = true;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  vos::HoldStopSignals();
  vgui::QuitOnStopSignals(*qApp);
  QObject::connect(&window, &EditorWindow::quitRequested, qApp, &QApplication::quit, Qt::QueuedConnection);
  QTimer::singleShot(0, [] { ::pthread_kill(::pthread_self(), SIGTERM); });
  bool held_up = false;
  QTimer watchdog;  // a question that waits for its answer would hold the loop up
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    held_up = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(120000);
  const int code = qApp->exec();
  watchdog.stop();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  EXPECT_FALSE(held_up);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(vgui::StopRequested());
  vgui::ForgetStopRequest();
  EXPECT_EQ(save_questions(), 0);
  EXPECT_EQ(stored_bytes(), template_bytes);
}

VOLMORA_ON_BOTH_ENGINES(EditorJourney);

}  // namespace
}  // namespace tavrin
