// Every operation of the console through its window against the fixture installation, on both
// engines: the data export and the import of what it exported, the poll of the simulator device,
// the recalculation, the deletion with and without the right, the export of the configuration
// and its replacement; a Break during an export of 200,000 values, with the window live all the
// while; and input that is refused (a missing data folder, an export into a missing folder, a
// job the core refuses, a data document with elements the import does not know).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QDateEdit>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <chrono>

#include "components/tests/support/qstring_print.h"
#include "platform/core/volmora.h"
#include "tools/VolmoraXML/console_states.h"
#include "tools/VolmoraXML/export_dialog.h"
#include "tools/VolmoraXML/poll_dialog.h"
#include "tools/VolmoraXML/tests/console_fixture.h"

namespace volmoraxml {
namespace {

using testkit::OnModal;

class XmlConsoleJobs : public testkit::ConsoleDbTest {
 protected:
  // GetData with the export dialog's folder, first day and limit (thousands of values).
  void Export(TVolmoraXML& w, const QString& folder, int limit = 200, std::optional<QDate> from = std::nullopt) {
    answer_ = OnModal::Of<TForm2>([=](TForm2* d) {
      d->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(folder);
      d->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(limit);
      if (from) d->findChild<QDateEdit*>(QStringLiteral("DateTimePicker1"))->setDate(*from);
      d->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    });
    w.Button(3)->click();
  }
  // LoadXML through the open dialog.
  void Load(TVolmoraXML& w, const QString& file) {
    if (w.State() != kNoJob) w.CloseXML();
    answer_ = OnModal::Of<QFileDialog>([=](QFileDialog* d) { OnModal::ChooseFile(d, file); });
    w.Button(1)->click();
  }
  // Every status text from now on.
  void RecordStatus(TVolmoraXML& w) {
    QObject::connect(w.statusBar(), &QStatusBar::messageChanged, &w, [this](const QString& t) { status_ << t; });
  }
  double Value(uint32_t oid, uint32_t dt) {
    auto rows = Query(data_, "SELECT Val FROM Trend WHERE ObjId=" + std::to_string(oid) + " AND DT=" + std::to_string(dt));
    return rows.empty() ? -1 : std::stod(rows[0][0]);
  }
  void SetDataPath(const std::string& path) {
    std::string text = path;
    ASSERT_EQ(RgGet("DataPath", text.data(), -1), 1);
  }

  std::unique_ptr<OnModal> answer_;
  QStringList status_;
};
VOLMORA_ON_BOTH_ENGINES(XmlConsoleJobs);

TEST_P(XmlConsoleJobs, ExportThenImportOfTheExport) {
  TVolmoraXML& w = Window({QueryJob(QStringLiteral("Jb1.xml"))});
  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  const QString folder = DataFile(QStringLiteral("export"));
  QDir().mkpath(folder);
  Export(w, folder);
  ASSERT_TRUE(answer_->Fired());
  EXPECT_EQ(w.State(), kRunning);
  EXPECT_EQ(w.Button(1)->text(), QStringLiteral("Break"));
  ASSERT_EQ(WaitJob(), 1) << w.StatusText().toStdString();
  const QString output = folder + QStringLiteral("/data.xml");
  EXPECT_EQ(w.State(), kData);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("[%1] Volmora XML-консоль").arg(output));
  EXPECT_EQ(w.ShownFile(), output);
  EXPECT_EQ(w.JobFile(), output);  // what PutData hands on is what is shown
  const QString data = QString::fromUtf8(ReadFile(output));
  EXPECT_EQ(data.count(QStringLiteral("<p ")), kHalfHours) << data.toStdString();
  EXPECT_TRUE(data.contains(QStringLiteral("devid=\"1\"")));  // ACTION=10
  EXPECT_TRUE(w.Browser()->toPlainText().contains(QStringLiteral("<device serialnumb=\"0812345\"")));
  Shot(&w, "volmoraxml-data");

  // The data document printed: the preview of its list.
  int pages = 0;
  answer_ = OnModal::Of<QPrintPreviewDialog>([&](QPrintPreviewDialog* d) {
    pages = d->findChild<QPrintPreviewWidget*>()->pageCount();
    d->reject();
  });
  w.Button(3)->click();
  EXPECT_TRUE(answer_->Fired());
  EXPECT_GE(pages, 1);
  EXPECT_EQ(w.State(), kData);

  // The values gone, PutData brings the export back in.
  Exec(data_, "DELETE FROM Trend WHERE ObjId=10");
  ASSERT_TRUE(Values(10).empty());
  w.Button(2)->click();
  EXPECT_EQ(w.State(), kRunning);
  ASSERT_EQ(WaitJob(), 1) << w.StatusText().toStdString();
  EXPECT_EQ(w.State(), kNoJob);
  const QString log = DataFile(QStringLiteral("xml/PutDataLog.xml"));
  EXPECT_EQ(w.ShownFile(), log);
  EXPECT_TRUE(QFile::exists(log));
  EXPECT_EQ(Values(10).size(), static_cast<size_t>(kHalfHours));
  EXPECT_EQ(Value(10, Yesterday() + 1800), 2);
  // Later returns to state 0 show the import's protocol, not the start page.
  Load(w, w.JobFile().isEmpty() ? output : w.JobFile());
  w.CloseXML();
  EXPECT_EQ(w.ShownFile(), log);
}

TEST_P(XmlConsoleJobs, PollOfTheSimulatorDevice) {
  const QString job = DataFile(QStringLiteral("Jb5.xml"));
  WriteFile(job, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><volmoraxml><query from=\"DAY1\" to=\"CURRENT\">"
                 "<select><device serialnumb=\"SIM4\"><par memind=\"1\"/><par memind=\"2\"/></device></select></query></volmoraxml>");
  TVolmoraXML& w = Window({job});
  ASSERT_EQ(w.State(), kQuery);
  // Without the right to poll nothing is asked.
  EXPECT_FALSE(w.Button(4)->isEnabled());
  w.Pravik();
  EXPECT_EQ(w.StatusText(), QStringLiteral("Нет права"));
  EXPECT_EQ(w.State(), kQuery);

  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  RecordStatus(w);
  answer_ = OnModal::Of<TForm3>([](TForm3* d) { d->findChild<QPushButton*>(QStringLiteral("BtnOK"))->click(); });
  w.Button(4)->click();
  ASSERT_TRUE(answer_->Fired());
  EXPECT_EQ(w.State(), kRunning);
  ASSERT_EQ(WaitJob(), 1) << status_.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(w.State(), kData);
  const QString output = DataFile(QStringLiteral("xml/data.xml"));
  EXPECT_EQ(w.ShownFile(), output);
  EXPECT_TRUE(status_.contains(QStringLiteral("DEV=SIM4 CODE=1"))) << status_.join(QLatin1Char('\n')).toStdString();
  const QString data = QString::fromUtf8(ReadFile(output));
  EXPECT_TRUE(data.contains(QStringLiteral("serialnumb=\"SIM4\""))) << data.toStdString();
  EXPECT_TRUE(data.contains(QStringLiteral("<p "))) << data.toStdString();
  EXPECT_FALSE(Values(kSimParam).empty());
}

TEST_P(XmlConsoleJobs, RecalculationAndDeletionWithAndWithoutTheRight) {
  const QString job = QueryJob(QStringLiteral("Jb1.xml"));
  TVolmoraXML& w = Window({job});
  w.Button(5)->click();
  EXPECT_EQ(w.State(), kRunning);
  ASSERT_EQ(WaitJob(), 1) << w.StatusText().toStdString();
  EXPECT_EQ(w.State(), kResult);
  EXPECT_EQ(w.ShownFile(), DataFile(QStringLiteral("xml/Refresh result.xml")));
  EXPECT_EQ(w.JobFile(), job);
  EXPECT_EQ(Value(kDailySum, Yesterday()), 48 * 49 / 2);  // the day's sum of 1 ... 48
  Shot(&w, "volmoraxml-result");

  // Without the right the deletion is neither offered nor run.
  Load(w, job);
  ASSERT_EQ(w.State(), kQuery);
  EXPECT_FALSE(w.Button(6)->isEnabled());
  w.DelData();
  EXPECT_TRUE(prompter_.CallsOf(QStringLiteral("ask")).empty());
  EXPECT_EQ(w.StatusText(), QStringLiteral("Нет права"));
  EXPECT_EQ(Values(10).size(), static_cast<size_t>(kHalfHours));

  // With it: asked first; No changes nothing, Yes deletes the query's values.
  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  prompter_.AnswerButton(QMessageBox::No);
  w.Button(6)->click();
  auto asked = prompter_.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("УДАЛЕНИЕ ДАННЫХ"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Вам действительно нужно удалить данные из БД?"));
  EXPECT_EQ(asked[0].default_button, QMessageBox::No) << "Enter keeps the data";
  EXPECT_EQ(w.State(), kQuery);
  EXPECT_FALSE(w.JobRunning());
  prompter_.AnswerButton(QMessageBox::Yes);
  w.Button(6)->click();
  EXPECT_EQ(w.State(), kRunning);
  ASSERT_EQ(WaitJob(), 1) << w.StatusText().toStdString();
  EXPECT_EQ(w.State(), kResult);
  EXPECT_EQ(w.ShownFile(), DataFile(QStringLiteral("xml/Delete result.xml")));
  EXPECT_TRUE(Values(10).empty());
  EXPECT_FALSE(Values(kDailySum).empty());  // not in the query
}

TEST_P(XmlConsoleJobs, ConfigurationExportAndReplacement) {
  TVolmoraXML& w = Window();
  ASSERT_EQ(w.State(), kNoJob);
  w.Button(2)->click();
  ASSERT_EQ(WaitJob(), 1) << w.StatusText().toStdString();
  const QString profile = DataFile(QStringLiteral("xml/VolmoraCNF.xml"));
  ASSERT_EQ(w.State(), kProfile);
  EXPECT_EQ(w.JobFile(), profile);
  EXPECT_EQ(w.ShownFile(), profile);
  EXPECT_TRUE(QString::fromUtf8(ReadFile(profile)).contains(QStringLiteral("Счётчик 1")));
  Shot(&w, "volmoraxml-configuration");

  Exec(cnf_, "UPDATE TB_Devices SET Name='Переименован' WHERE DevId=1");
  EXPECT_FALSE(w.Button(2)->isEnabled());
  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  ASSERT_TRUE(w.Button(2)->isEnabled());
  // No: back to the start, nothing replaced.
  prompter_.AnswerButton(QMessageBox::No);
  w.Button(2)->click();
  auto asked = prompter_.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Вам действительно нужно установить новую конфигурацию?"));
  EXPECT_EQ(asked[0].text, profile);
  EXPECT_EQ(w.State(), kNoJob);
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Devices WHERE DevId=1")[0][0], "Переименован");

  // Yes: the exported configuration is back, its protocol shown in state 0.
  Load(w, profile);
  ASSERT_EQ(w.State(), kProfile);
  prompter_.AnswerButton(QMessageBox::Yes);
  w.Button(2)->click();
  ASSERT_EQ(WaitJob(), 1) << w.StatusText().toStdString();
  EXPECT_EQ(w.State(), kNoJob);
  const QString log = DataFile(QStringLiteral("Logs/Log.xml"));
  EXPECT_EQ(w.ShownFile(), log);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("[%1] Volmora XML-консоль").arg(log)) << "the caption names the protocol shown";
  EXPECT_TRUE(QFile::exists(log));
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Devices WHERE DevId=1")[0][0], "Счётчик 1");
  w.CloseXML();
  EXPECT_EQ(w.ShownFile(), log);
}

TEST_P(XmlConsoleJobs, BreakDuringALongExportEndsItAtTheNextProgressText) {
  constexpr int kValues = 200000;
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(60, 0, 'P', 1, 1, 60, 60)");
  const uint32_t first = Today() - kValues * 60u;
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(ODBC_Add2Trend2(data_, 60, first + 60u * i, i, 1), 1);
  ASSERT_EQ(ODBC_FlushTrend(data_), kValues) << Error(data_);
  const QString job = DataFile(QStringLiteral("Jb6.xml"));
  WriteFile(job, "<volmoraxml><query from=\"DAY200\" to=\"CURRENT\"><select><device serialnumb=\"0812345\">"
                 "<par memind=\"60\"/></device></select></query></volmoraxml>");
  TVolmoraXML& w = Window({job});
  ASSERT_EQ(w.State(), kQuery);

  // The window's own timer keeps ticking while the job runs.
  QTimer ticker;
  QElapsedTimer since;
  qint64 longest = 0;
  int ticks = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (since.isValid()) longest = std::max(longest, since.restart());
    ++ticks;
  });
  // Break at the first progress text.
  QElapsedTimer broken;
  QObject::connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& text) {
    if (text.startsWith(QStringLiteral("STATE=")) && !broken.isValid() && w.State() == kRunning) {
      broken.start();
      w.Button(1)->click();
    }
  });
  const QString folder = DataFile(QStringLiteral("big"));
  QDir().mkpath(folder);
  Export(w, folder, 1000, QDate::currentDate().addDays(-200));
  ASSERT_TRUE(answer_->Fired());
  since.start();
  ticker.start(20);
  EXPECT_EQ(WaitJob(), -555) << w.StatusText().toStdString();
  ticker.stop();
  ASSERT_TRUE(broken.isValid());
  EXPECT_LT(broken.elapsed(), 5000);  // the job ends within a second or so of the Break
  EXPECT_GE(ticks, 2);
  EXPECT_LT(longest, 1000);
  EXPECT_EQ(w.StatusText(), QStringLiteral("Операция прервана"));
  EXPECT_EQ(w.State(), kQuery);  // back with the job: nothing was exported
  EXPECT_EQ(w.ShownFile(), job);
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/data.xml"))) << ReadFile(folder + QStringLiteral("/data.xml")).toStdString();
  EXPECT_TRUE(w.Button(3)->isEnabled());
}

TEST_P(XmlConsoleJobs, InputThatIsRefused) {
  const QString job = QueryJob(QStringLiteral("Jb1.xml"));
  // A data folder that is not there: a box, nothing run or written.
  SetDataPath(Home() + "/missing");
  {
    TVolmoraXML& w = Window();
    w.Button(2)->click();
    ASSERT_EQ(prompter_.Calls().size(), 1u);
    EXPECT_TRUE(prompter_.Calls()[0].text.contains(QStringLiteral("missing"))) << prompter_.Calls()[0].text.toStdString();
    EXPECT_FALSE(w.JobRunning());
    EXPECT_EQ(w.State(), kNoJob);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Home() + "/missing")));
  }
  SetDataPath(Home());
  prompter_.ClearCalls();

  // The job file changed under the console into something the core refuses: the status says
  // so and the console stays with its job.
  TVolmoraXML& w = Window({job});
  ASSERT_EQ(w.State(), kQuery);
  // An export into a folder that is not there: the box names the folder, nothing runs.
  LogOnAs(QStringLiteral("admin"), QStringLiteral("admin-1"));
  prompter_.ClearCalls();
  const QString nowhere = DataFile(QStringLiteral("no/such/folder"));
  Export(w, nowhere);
  ASSERT_TRUE(answer_->Fired());
  ASSERT_EQ(prompter_.Calls().size(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, QStringLiteral("Папка %1 не найдена: данные не выгружены").arg(nowhere));
  EXPECT_FALSE(w.JobRunning());
  EXPECT_EQ(w.State(), kQuery);
  EXPECT_FALSE(QFileInfo::exists(nowhere));
  prompter_.ClearCalls();
  WriteFile(job, "<volmoraxml><profile/></volmoraxml>");
  w.Button(5)->click();
  const int code = WaitJob();
  EXPECT_LT(code, 0);
  EXPECT_EQ(w.StatusText(), CompletionText(code));
  EXPECT_EQ(w.State(), kQuery);
  EXPECT_FALSE(Values(10).empty());

  // A data document with elements the import does not know: nothing is written, and the status
  // bar says so with the import's last line.
  const QString odd = DataFile(QStringLiteral("odd.xml"));
  WriteFile(odd, "<volmoraxml><data><select><device serialnumb=\"0812345\"><par memind=\"10\"><q t=\"20240101\" v=\"5\"/>"
                 "</par><bogus/></device><extra/></select></data></volmoraxml>");
  const auto before = Values(10);
  Load(w, odd);
  ASSERT_EQ(w.State(), kData);
  w.Button(2)->click();
  const int put = WaitJob();
  EXPECT_EQ(w.State(), kNoJob);
  EXPECT_EQ(put, 1) << w.Browser()->toPlainText().toStdString();
  EXPECT_EQ(Values(10), before);
  EXPECT_EQ(w.StatusText(), QStringLiteral("записано 0 значений"));
  EXPECT_EQ(w.ShownFile(), DataFile(QStringLiteral("xml/PutDataLog.xml")));
}

}  // namespace
}  // namespace volmoraxml
