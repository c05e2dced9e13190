// The report selection as an operator uses it, offscreen, on both engines: a template is chosen
// in the report tree, its papers are listed, "Генерация" asks the two dates of the template's
// markers in the date prompt and starts the report generator (a stand-in of the same name in the
// data folder that records its arguments); a paper is renamed and deleted, first refused without
// the right; a date prompt given up starts nothing; a paper chosen by double click is generated
// under its own id, and a delete then leaves the list of that paper, which is empty. Screenshots
// of the prompt and of the window are saved for review.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QTest>
#include <QTreeWidget>
#include <clocale>
#include <functional>

#include "components/app/screenshot.h"
#include "components/data/kinds.h"
#include "components/reports/date_prompt_dialog.h"
#include "components/reports/report_rows.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "shell/report_selection.h"
#include "shell/reports/generator_start.h"
#include "tests/support/argv_fifo.h"
#include "shell/tests/shell_fixture.h"

namespace stavlin {
namespace {

using vgui::DatePromptDialog;
using vgui::testkit::ScriptedPrompter;

// A host for the window alone: the rights come from the core (a missing right asks the logon
// through the prompter), the data folder is the installation's.
class ReportHost : public ShellHost {
 public:
  explicit ReportHost(QString data_path) : data_path_(std::move(data_path)) {}
  int Rights() const override {
    char info[512];
    int rights = 0;
    GetUserInfo(info, &rights);
    return rights;
  }
  bool RequireRight(int right, const QString& message) override {
    asked_rights.push_back(message);
    return (GetRights("", 1, right) & right) == right;
  }
  int CoreBuild() const override { return 9300; }
  QString DataPath() const override { return data_path_; }
  void UseProg(const QString&, const QString&, int, int) override {}
  void ShowLogView(uint32_t, const QString&, int, uint32_t) override {}
  QStringList asked_rights;

 private:
  QString data_path_;
};

// Acts on each date prompt as it is shown, in order; a prompt with no action left is cancelled.
class PromptScript : public QObject {
 public:
  using Action = std::function<void(DatePromptDialog*)>;
  explicit PromptScript(std::vector<Action> actions) : actions_(std::move(actions)) { qApp->installEventFilter(this); }
  ~PromptScript() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<DatePromptDialog*>(watched);
    if (dialog != nullptr && event->type() == QEvent::Show) {
      size_t index = static_cast<size_t>(shown++);
      Action act = index < actions_.size() ? actions_[index] : Action([](DatePromptDialog* d) { d->CancelButton()->click(); });
      QMetaObject::invokeMethod(dialog, [dialog, act] { act(dialog); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::vector<Action> actions_;
};

class ReportSelectionJourney : public testkit::ShellDbTest {
 protected:
  void SetUp() override {
    ShellDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::setlocale(LC_ALL, "C");  // month names never come from the machine's locale
    auto at = [](int day, int hour) {
      vcommon::SYSTEMTIME t{};
      t.wYear = 2014;
      t.wMonth = 3;
      t.wDay = static_cast<uint16_t>(day);
      t.wHour = static_cast<uint16_t>(hour);
      return std::to_string(SystemTime2Second(&t));
    };
    Exec(cnf_, "UPDATE TB_Reports SET RunCmd='DT1=\"@1:Дата отчёта\" DT2=\"@2:Месяц\" ' WHERE RepId=2");
    Exec(cnf_, "UPDATE TB_Reports SET TmCreate=" + at(6, 9) + " WHERE RepId=5");
    Exec(cnf_, "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, UserId, TmCreate) "
               "SELECT 6, 2, 2, 'Отчёт 01.03', 'EXCEL', UserId, " + at(1, 10) + " FROM TB_User WHERE Name='admin'");
    Exec(cnf_, "INSERT INTO TB_Reports(RepId, Parent, Type, Name, Media, UserId, TmCreate) "
               "SELECT 7, 2, 2, 'Отчёт \"10.03\"', 'EXCEL', UserId, " + at(10, 8) + " FROM TB_User WHERE Name='viewer'");
    ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER),
                            QDir(DataPath()).filePath(QString::fromUtf8(reports::kGeneratorProgram))));
    std::string fifo = QDir(DataPath()).filePath(QStringLiteral("argv.fifo")).toStdString();
    ASSERT_TRUE(fifo_.Open(fifo));
    setenv(testing_support::kArgvRecorderLog, fifo.c_str(), 1);
    setenv(testing_support::kArgvRecorderExit, "1", 1);  // the generator's "produced"
  }
  void TearDown() override {
    unsetenv(testing_support::kArgvRecorderLog);
    unsetenv(testing_support::kArgvRecorderExit);
    ShellDbTest::TearDown();
  }

  static QStringList Captions(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
  }
  void Choose(ReportSelection& sel, uint32_t rep_id) {
    ASSERT_TRUE(sel.Tree()->Focus(vgui::okReport | rep_id, sel.Tree()->Server)) << rep_id;
    sel.Tree()->ChooseCurrent();
  }

  testing_support::ArgvFifo fifo_;
};
VOLMORA_ON_BOTH_ENGINES(ReportSelectionJourney);

TEST_P(ReportSelectionJourney, AnOperatorGeneratesRenamesAndDeletes) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ScriptedPrompter prompter;
  ReportHost host(DataPath());
  ReportSelection sel(host);
  sel.resize(1000, 560);
  sel.show();
  const QString data = DataPath();
  EXPECT_EQ(sel.windowTitle(), QStringLiteral("Shablon selection"));
  EXPECT_EQ(sel.Label()->text(), QStringLiteral("(no shablon)"));
  EXPECT_FALSE(sel.GenerateButton()->isEnabled());

  // The template and its papers, oldest first.
  Choose(sel, 2);
  EXPECT_EQ(sel.GenerationId(), 2);
  EXPECT_EQ(sel.Label()->text(), QStringLiteral("Отчёт"));
  EXPECT_TRUE(sel.GenerateButton()->isEnabled());
  EXPECT_EQ(sel.Papers()->headerItem()->text(0), QStringLiteral("Papers of \"Отчёт\""));
  EXPECT_EQ(Captions(sel.Papers()), QStringList({"Отчёт 01.03", "Отчёт 05.03", "Отчёт \"10.03\""}));
  EXPECT_EQ(sel.Papers()->topLevelItem(0)->text(1), QStringLiteral("01.03.2014 10:00:00"));
  EXPECT_EQ(sel.Papers()->topLevelItem(0)->text(2), QStringLiteral("admin"));
  EXPECT_EQ(sel.Papers()->topLevelItem(1)->text(2), QString());  // no user row

  // "Генерация": two dates, re-poll on confirmation.
  sel.AutoRead()->button(1)->click();
  QString first_title, month_label;
  bool time_usable = true;
  PromptScript script({[&](DatePromptDialog* d) {
                         first_title = d->windowTitle();
                         time_usable = d->TimePicker()->isEnabled();
                         d->DatePicker()->setDate(QDate(2014, 3, 5));
                         vgui::SaveScreenshot(d, QStringLiteral("stavlin-date-prompt-%1").arg(Pg() ? "pg" : "sqlite"));
                         d->OkButton()->click();
                       },
                       [&](DatePromptDialog* d) {
                         d->DatePicker()->setDate(QDate(2014, 3, 17));
                         month_label = d->MomentLabel()->text();
                         d->OkButton()->click();
                       }});
  prompter.AnswerButton(QMessageBox::Yes);  // the re-poll question: the operator wants it
  sel.GenerateButton()->click();
  EXPECT_EQ(script.shown, 2);
  EXPECT_EQ(first_title, QStringLiteral("Дата отчёта"));
  EXPECT_FALSE(time_usable);
  EXPECT_EQ(month_label, QStringLiteral("01.03.2014 00:00:00"));
  const std::string workbook = data.toStdString() + "/Reports/Отчёт [ 05 мар 2014 Март 2014].xls";
  std::vector<std::string> expected = {"Kalvor", "VIEW", "RID=2", "AUTOREAD=2", "SRV=" + sel.ServerName().toStdString(),
                                       "DT1=2014/3/5", "DT2=2014/3/1", "XLS=" + workbook};
  EXPECT_EQ(fifo_.NextRun(), expected);
  EXPECT_EQ(sel.Label()->text().toStdString(), workbook);
  EXPECT_FALSE(sel.GenerateButton()->isEnabled());
  {
    auto asked_repoll = prompter.CallsOf(QStringLiteral("ask"));
    ASSERT_EQ(asked_repoll.size(), 1u) << "asked once, after the dates";
    EXPECT_EQ(asked_repoll[0].title, QStringLiteral("Kalvor: Автоопрос"));
    EXPECT_TRUE(asked_repoll[0].text.endsWith(QStringLiteral("Выполнять доопрос?")));
    prompter.ClearCalls();
  }
  vgui::SaveScreenshot(&sel, QStringLiteral("stavlin-report-selection-%1").arg(Pg() ? "pg" : "sqlite"));

  // A user who may only generate reports cannot rename or delete papers.
  ASSERT_EQ(LogOn("viewer", "viewer-1"), rtReports);
  host.asked_rights.clear();
  QTreeWidgetItem* paper = sel.Papers()->topLevelItem(0);
  sel.Papers()->setCurrentItem(paper);
  paper->setText(0, QStringLiteral("Итог марта"));
  QCoreApplication::processEvents();
  EXPECT_EQ(Captions(sel.Papers()), QStringList({"Отчёт 01.03", "Отчёт 05.03", "Отчёт \"10.03\""}));
  sel.Papers()->setCurrentItem(sel.Papers()->topLevelItem(1));
  prompter.AnswerButton(QMessageBox::Yes);
  sel.DelPaper();
  EXPECT_EQ(Captions(sel.Papers()), QStringList({"Отчёт 01.03", "Отчёт 05.03", "Отчёт \"10.03\""}));
  EXPECT_EQ(host.asked_rights.size(), 2);
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("logon")).size(), 2u);

  // With the right: the name as typed, quotes and all; a deleted paper leaves the list.
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  paper = sel.Papers()->topLevelItem(0);
  sel.Papers()->setCurrentItem(paper);
  paper->setText(0, QStringLiteral("Итог 'марта'"));
  QCoreApplication::processEvents();
  EXPECT_EQ(Captions(sel.Papers()), QStringList({"Итог 'марта'", "Отчёт 05.03", "Отчёт \"10.03\""}));
  sel.Papers()->setCurrentItem(sel.Papers()->topLevelItem(1));
  prompter.ClearCalls();
  prompter.AnswerButton(QMessageBox::Yes);
  sel.DelPaper();
  auto asked = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Shablon selection"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Удалить отчёт?"));
  EXPECT_EQ(Captions(sel.Papers()), QStringList({"Итог 'марта'", "Отчёт \"10.03\""}));
  sel.Papers()->setCurrentItem(sel.Papers()->topLevelItem(0));
  sel.DelPaper();  // answered No: nothing happens
  EXPECT_EQ(Captions(sel.Papers()), QStringList({"Итог 'марта'", "Отчёт \"10.03\""}));
  ReportSelection fresh(host);
  fresh.Selected(static_cast<qint32>(vgui::okReport | 2), QStringLiteral("Отчёт"), sel.ServerName());
  EXPECT_EQ(Captions(fresh.Papers()), QStringList({"Итог 'марта'", "Отчёт \"10.03\""}));

  // A date prompt given up, and No to carrying on: nothing starts, "Генерация" stays off.
  Choose(sel, 2);
  prompter.ClearCalls();
  {
    PromptScript cancel({});
    sel.GenerateButton()->click();
    EXPECT_EQ(cancel.shown, 1);
  }
  asked = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Отменено пользователем"));
  EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Продолжить с датой "))) << asked[0].text.toStdString();
  EXPECT_FALSE(sel.GenerateButton()->isEnabled());

  // A paper chosen by double click is generated under its own id, without dates; its double
  // quotes become single ones in the workbook's name; the debug switch adds the trace.
  Choose(sel, 2);
  QTreeWidgetItem* quoted = sel.Papers()->topLevelItem(1);
  emit sel.Papers()->itemDoubleClicked(quoted, 0);
  EXPECT_EQ(sel.GenerationId(), 7);
  EXPECT_EQ(sel.Label()->text(), QStringLiteral("PAPER Отчёт \"10.03\""));
  EXPECT_EQ(Captions(sel.Papers()).size(), 2);
  sel.DebugBox()->setChecked(true);
  prompter.ClearCalls();
  prompter.AnswerButton(QMessageBox::No);  // no re-poll this time: the generator is told so
  sel.GenerateButton()->click();
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("ask")).size(), 1u);
  expected = {"Kalvor", "VIEW", "RID=7", "AUTOREAD=0", "SRV=" + sel.ServerName().toStdString(),
              "XLS=" + data.toStdString() + "/Reports/Отчёт '10.03'.xls",
              "XML=" + data.toStdString() + "/Xml/Rep2xml.xml"};
  EXPECT_EQ(fifo_.NextRun(), expected);

  // A delete now rebuilds the list of the paper chosen last, which has no papers of its own.
  sel.Papers()->setCurrentItem(sel.Papers()->topLevelItem(0));
  prompter.AnswerButton(QMessageBox::Yes);
  sel.DelPaper();
  EXPECT_EQ(sel.Papers()->topLevelItemCount(), 0);
  EXPECT_EQ(vgui::reports::ReadPapers(sel.ServerName(), 2).size(), 1u);
}

// The shell does not wait for the generator, but hears its end: a report with links that show
// errors, and a generation that failed, are told to the operator.
TEST_P(ReportSelectionJourney, TheOperatorHearsWhenTheReportHasErrors) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ScriptedPrompter prompter;
  ReportHost host(DataPath());
  ReportSelection sel(host);
  sel.show();
  const QString workbook = QDir(DataPath()).filePath(QStringLiteral("Reports/"));
  auto messages = [&] {
    QStringList texts;
    for (const auto& c : prompter.CallsOf(QStringLiteral("ask"))) texts << c.text;
    return texts;
  };
  struct Case {
    const char* exit;
    int messages;
    const char* starts;
  } cases[] = {{"2", 1, "Отчёт сформирован с ошибками:\n"}, {"246", 2, "Ошибка генерации отчёта:\n"}};
  for (const Case& c : cases) {
    setenv(testing_support::kArgvRecorderExit, c.exit, 1);
    Choose(sel, 3);  // a template without markers
    sel.GenerateButton()->click();
    ASSERT_FALSE(fifo_.NextRun().empty()) << "the generator was started";
    QTRY_COMPARE_WITH_TIMEOUT(messages().size(), c.messages, 120000);
    const QString text = messages().back();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.starts))) << text.toStdString();
    EXPECT_TRUE(text.contains(workbook)) << text.toStdString();
    EXPECT_EQ(prompter.Calls().back().title, vgui::ProgramTitle());
  }
  EXPECT_TRUE(messages().back().contains(QStringLiteral("кодом -10"))) << messages().back().toStdString();
  EXPECT_TRUE(reports::GeneratorEndMessage(reports::kGeneratorProduced, workbook).isEmpty());
}

TEST_P(ReportSelectionJourney, AMissingGeneratorAndAMissingRowAreReported) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ScriptedPrompter prompter;
  ReportHost host(DataPath());
  ReportSelection sel(host);
  sel.show();
  ASSERT_TRUE(QFile::remove(QDir(DataPath()).filePath(QString::fromUtf8(reports::kGeneratorProgram))));
  Choose(sel, 3);  // a template without markers
  sel.GenerateButton()->click();
  auto asked = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Ошибка генерации отчёта"))) << asked[0].text.toStdString();

  // The row went away after it was chosen: the component's error, nothing started.
  Choose(sel, 3);
  Exec(cnf_, "DELETE FROM TB_Reports WHERE RepId=3");
  prompter.ClearCalls();
  sel.GenerateButton()->click();
  asked = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, QStringLiteral("Rezult not fetched"));
}

}  // namespace
}  // namespace stavlin
