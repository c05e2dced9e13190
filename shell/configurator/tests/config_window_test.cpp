// The configurator and the job document editor as an operator uses them, offscreen, on both
// engines: a device renamed and saved (the page change refused meanwhile), a new unit cancelled,
// a job forced from its page, and the job's document edited with two parameters of two devices
// chosen in the tree and confirmed; the devices page starts the meter reader and the trend viewer
// (a stand-in records their arguments). Screenshots of the devices page and of the editor are
// saved.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include "components/app/screenshot.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"
#include "shell/configurator/config_window.h"
#include "shell/configurator/device_windows.h"
#include "shell/configurator/job_editor.h"
#include "shell/tests/shell_fixture.h"
#include "tests/support/argv_fifo.h"

namespace stavlin {
namespace {

using vgui::testkit::ScriptedPrompter;

class ConfigHost : public ShellHost {
 public:
  explicit ConfigHost(QString data_path) : data_path_(std::move(data_path)) {}
  int Rights() const override {
    char info[512];
    int rights = 0;
    GetUserInfo(info, &rights);
    return rights;
  }
  bool RequireRight(int right, const QString&) override { return (GetRights("", 1, right) & right) == right; }
  int CoreBuild() const override { return 9300; }
  QString DataPath() const override { return data_path_; }
  void UseProg(const QString&, const QString&, int, int) override {}
  void ShowLogView(uint32_t oid, const QString&, int, uint32_t) override { log_views.push_back(oid); }
  void SetTopic(const QString& text) override { topics << text; }
  void ShowUserInfo() override { ++user_infos; }
  std::vector<uint32_t> log_views;
  QStringList topics;
  int user_infos = 0;

 private:
  QString data_path_;
};

class ConfigJourney : public testkit::ShellDbTest {
 protected:
  // The configurator of the administrator, on `page`.
  ConfigWindow& Open(int page) {
    EXPECT_EQ(LogOn("admin", "admin-1"), 0x7F);
    host = std::make_unique<ConfigHost>(DataPath());
    window = std::make_unique<ConfigWindow>(*host);
    window->resize(1000, 700);
    window->show();
    window->Pages()->setCurrentIndex(page);
    return *window;
  }
  std::unique_ptr<ConfigHost> host;
  std::unique_ptr<ConfigWindow> window;

  QStringList Captions(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
};
VOLMORA_ON_BOTH_ENGINES(ConfigJourney);

TEST_P(ConfigJourney, TheDevicePageStartsTheTrendViewer) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ScriptedPrompter prompter;
  testing_support::ArgvFifo fifo;
  const std::string log = Home() + "/quarvis-argv";
  ASSERT_TRUE(fifo.Open(log));
  setenv(testing_support::kArgvRecorderLog, log.c_str(), 1);
  ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER), QDir(DataPath()).filePath(QStringLiteral("Quarvis"))));
  ConfigHost host(DataPath());
  ConfigWindow w(host);
  w.show();
  w.Pages()->setCurrentIndex(config::kDevices);
  auto* view = w.findChild<QPushButton*>(QStringLiteral("BtQuarvis"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->text(), QStringLiteral("Просмотр"));
  // The first parameter of the device shown; OID=0 for a device without parameters.
  view->click();
  EXPECT_EQ(fifo.NextRun(), (std::vector<std::string>{"Quarvis", "OID=1"}));
  w.SelectRecord(2);
  ASSERT_EQ(w.List()->currentItem()->text(), QStringLiteral("УСПД"));
  view->click();
  EXPECT_EQ(fifo.NextRun(), (std::vector<std::string>{"Quarvis", "OID=0"}));
  unsetenv(testing_support::kArgvRecorderLog);
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(ConfigJourney, DevicesUnitsAndAJobWithItsDocument) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ScriptedPrompter prompter;
  ConfigHost host(DataPath());
  ConfigWindow w(host);
  w.resize(1000, 700);
  w.show();

  // Devices: rename the first one; the page cannot be left while it is edited.
  w.Pages()->setCurrentIndex(config::kDevices);
  EXPECT_EQ(Captions(w.List()), QStringList({"Счётчик 1", "Счётчик 2", "УСПД"}));
  EXPECT_FALSE(w.SaveButton()->isEnabled());
  auto* name = w.findChild<QLineEdit*>(QStringLiteral("Ed_DevName"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("Счётчик 1"));
  name->setFocus();
  QTest::keyClicks(name, QStringLiteral(" (v1)"));
  EXPECT_TRUE(w.SaveButton()->isEnabled());
  EXPECT_FALSE(w.List()->isEnabled());
  w.Pages()->setCurrentIndex(config::kUnits);
  EXPECT_EQ(w.Pages()->currentIndex(), config::kDevices);
  vgui::SaveScreenshot(&w, QStringLiteral("stavlin-configurator-devices-%1").arg(Pg() ? "pg" : "sqlite"));
  w.SaveButton()->click();
  EXPECT_FALSE(w.SaveButton()->isEnabled());
  EXPECT_EQ(w.List()->item(0)->text(), QStringLiteral("Счётчик 1 (v1)"));
  EXPECT_EQ(Query(cnf_, "SELECT Name, DevNum FROM TB_Devices WHERE DevId=1"), (std::vector<dbtest::Row>{{"Счётчик 1 (v1)", "1"}}));

  // Units: a new record cancelled leaves the table as it was.
  w.Pages()->setCurrentIndex(config::kUnits);
  w.Add();
  EXPECT_EQ(w.List()->count(), 2);
  EXPECT_TRUE(w.CancelButton()->isEnabled());
  w.CancelButton()->click();
  EXPECT_EQ(Captions(w.List()), QStringList({"кВт*ч"}));
  EXPECT_EQ(Query(cnf_, "SELECT DimId FROM TB_Dim").size(), 1u);

  // Jobs: "Выполнить" hands the job to the scheduler.
  w.Pages()->setCurrentIndex(config::kJobs);
  EXPECT_EQ(Captions(w.List()), QStringList({"Опрос"}));
  w.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
  int32_t forced = 0;
  MyRegGetVal(0, config::kForcedJobPath, &forced, sizeof forced, 0);
  EXPECT_EQ(forced, 1);
  w.findChild<QPushButton*>(QStringLiteral("Button3"))->click();
  EXPECT_EQ(host.log_views, (std::vector<uint32_t>{0x60000001}));

  // The job document: two parameters of two devices chosen in the tree and confirmed.
  const QString file = w.Logic().job_document;
  JobEditor editor(QStringLiteral("VolmoraCNF"), [](int right) { return (GetRights("", 1, right) & right) == right; },
                   DataPath());
  editor.Open(1, QStringLiteral("Опрос счётчиков"), file);
  editor.resize(760, 520);
  editor.show();
  EXPECT_EQ(editor.windowTitle(), QStringLiteral("Опрос счётчиков"));
  EXPECT_TRUE(editor.View()->toPlainText().contains(QStringLiteral("from=\"DAY2\"")));
  editor.Select();
  EXPECT_TRUE(editor.Selecting());
  EXPECT_FALSE(editor.findChild<QPushButton*>(QStringLiteral("BtSave"))->isEnabled());
  emit editor.Tree()->OnSelected(editor.Tree(), 10, QStringLiteral("А+ 30 мин"), QString());
  emit editor.Tree()->OnSelected(editor.Tree(), 32, QStringLiteral("Ток"), QString());
  emit editor.Tree()->OnSelected(editor.Tree(), 0, QString(), QString());
  EXPECT_FALSE(editor.Selecting());
  QString text = editor.View()->toPlainText();
  EXPECT_EQ(text.count(QStringLiteral("<device ")), 2) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("serialnumb=\"0812346\""))) << text.toStdString();
  EXPECT_EQ(Query(cnf_, "SELECT VarNumb, BaseId FROM TB_Depend WHERE ObjId=1610612737 ORDER BY VarNumb"),
            (std::vector<dbtest::Row>{{"1", "10"}, {"2", "32"}}));
  vgui::SaveScreenshot(&editor, QStringLiteral("stavlin-job-editor-%1").arg(Pg() ? "pg" : "sqlite"));
  editor.findChild<QPushButton*>(QStringLiteral("BtSave"))->click();
  EXPECT_EQ(editor.result(), QDialog::Accepted);

  // The configurator's save stores the document with the job.
  w.Logic().Modified(true);
  ASSERT_TRUE(w.Save());
  auto rows = Query(cnf_, "SELECT DocInput FROM TB_Sheduler WHERE DispId=1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].find("serialnumb=\"0812345\""), std::string::npos) << rows[0][0];
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(ConfigJourney, ANewInstallationOffersTheDeviceTypesAndDriversOfTheCore) {
  // The fixture's configuration database is one the core made: its reference rows fill the lists.
  ScriptedPrompter prompter;
  ConfigWindow& w = Open(config::kDevices);
  auto* type = w.findChild<QComboBox*>(QStringLiteral("CB_DevType"));
  ASSERT_NE(type, nullptr);
  auto entries = [&] {
    std::vector<std::pair<QString, int>> out;
    for (int i = 0; i < type->count(); ++i) out.emplace_back(type->itemText(i), type->itemData(i).toInt());
    return out;
  };
  const std::pair<QString, int> simulator{QStringLiteral("Симулятор счётчика"), 1000},
      iec{QStringLiteral("Счётчик МЭК 62056-21 (режим C)"), 1001};
  // The known types and no fillers; the device's stored type 0 is none of them and shows as such.
  EXPECT_EQ(entries(), (std::vector<std::pair<QString, int>>{{QStringLiteral("Неизв.тип устройства"), 0}, simulator, iec}));
  EXPECT_EQ(type->currentData().toInt(), 0);
  // A type chosen for the meter is stored as its number.
  type->setCurrentIndex(type->findData(1000));
  ASSERT_TRUE(w.Save());
  EXPECT_EQ(Query(cnf_, "SELECT Type FROM TB_Devices WHERE DevId=1"), (std::vector<dbtest::Row>{{"1000"}}));
  EXPECT_EQ(entries(), (std::vector<std::pair<QString, int>>{simulator, iec}));
  EXPECT_EQ(type->currentText(), simulator.first);
  // "Создано / изменено" shows the change at once, not only when the record is chosen again.
  const auto changed = Query(cnf_, "SELECT TmModif FROM TB_Devices WHERE DevId=1");
  EXPECT_EQ(w.Logic().device.changed, static_cast<uint32_t>(std::stoul(changed.at(0).at(0))));
  // A new device starts with a real type.
  w.Add();
  EXPECT_EQ(type->currentData().toInt(), 1000);
  w.findChild<QComboBox*>(QStringLiteral("CB_Conn"))->setCurrentIndex(1);  // after "-"
  ASSERT_TRUE(w.Save()) << (prompter.Calls().empty() ? "" : prompter.Calls().back().text.toStdString());
  EXPECT_NE(w.Logic().device.created, 0u);
  EXPECT_EQ(Query(cnf_, "SELECT Type FROM TB_Devices WHERE SerialNumb LIKE 'NEWDEV_%'"), (std::vector<dbtest::Row>{{"1000"}}));
  // A stored number that no known type has is kept when the device is saved.
  Exec(cnf_, "UPDATE TB_Devices SET Type=7 WHERE DevId=1");
  w.GoToRecord(config::kDevices, 2);
  w.GoToRecord(config::kDevices, 1);
  ASSERT_EQ(type->currentData().toInt(), 7) << type->currentText().toStdString();
  EXPECT_EQ(type->currentText(), QStringLiteral("Неизв.тип устройства"));
  EXPECT_EQ(type->count(), 3);
  ASSERT_TRUE(w.Save());
  EXPECT_EQ(Query(cnf_, "SELECT Type FROM TB_Devices WHERE DevId=1"), (std::vector<dbtest::Row>{{"7"}}));
  w.Pages()->setCurrentIndex(config::kConnections);
  auto* driver = w.findChild<QComboBox*>(QStringLiteral("CB_DLL"));
  ASSERT_NE(driver, nullptr);
  QStringList drivers;
  for (int i = 0; i < driver->count(); ++i) drivers << driver->itemText(i);
  EXPECT_EQ(drivers, QStringList({"simulator", "IEC 62056-21 readout"}));
  vgui::SaveScreenshot(&w, QStringLiteral("stavlin-configurator-new-installation-%1").arg(Pg() ? "pg" : "sqlite"));
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(ConfigJourney, NothingIsSavedOnceTheOperatorHasLoggedOff) {
  ScriptedPrompter prompter;
  ConfigWindow& w = Open(config::kDevices);
  auto* name = w.findChild<QLineEdit*>(QStringLiteral("Ed_DevName"));
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClicks(name, QStringLiteral(" (v2)"));
  ASSERT_TRUE(w.SaveButton()->isEnabled());
  CloseUser();  // the operator logs off with the edit pending
  EXPECT_FALSE(w.Save());
  EXPECT_TRUE(w.SaveButton()->isEnabled());
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Devices WHERE DevId=1"), (std::vector<dbtest::Row>{{"Счётчик 1"}}));
  // The property editor asks at its save as well.
  DevicePropertyEditor props([] { return (GetRights("", 1, rtConfig) & rtConfig) == rtConfig; });
  props.Activate(QString(), 1);
  props.AddProperty();
  EXPECT_FALSE(props.Save());
  EXPECT_EQ(Query(cnf_, "SELECT COUNT(*) FROM TB_Prop WHERE Id=" + std::to_string(0x10000001)),
            (std::vector<dbtest::Row>{{"0"}}));
  // Logged on again, the same edit is saved.
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  EXPECT_TRUE(w.Save());
  EXPECT_EQ(Query(cnf_, "SELECT Name FROM TB_Devices WHERE DevId=1"), (std::vector<dbtest::Row>{{"Счётчик 1 (v2)"}}));
  EXPECT_TRUE(props.Save());
  EXPECT_EQ(Query(cnf_, "SELECT COUNT(*) FROM TB_Prop WHERE Id=" + std::to_string(0x10000001)),
            (std::vector<dbtest::Row>{{"1"}}));
}

TEST_P(ConfigJourney, AServerSwitchNamesTheServerUntilTheWindowIsActiveAgain) {
  ScriptedPrompter prompter;
  ConfigWindow& w = Open(config::kObjects);
  w.SelectServer(QStringLiteral("SRV2"));
  EXPECT_EQ(w.Server().name, QStringLiteral("SRV2"));
  EXPECT_EQ(w.Logic().store().Source(), QStringLiteral("$SRV2$VolmoraCNF"));
  EXPECT_EQ(host->topics, QStringList({"Конфигуратор [SRV2]"}));
  w.SelectServer(QStringLiteral("SRV2"));  // the same server: nothing changes
  EXPECT_EQ(host->topics.size(), 1);
  int infos = host->user_infos;
  w.FormActivate();
  EXPECT_EQ(host->user_infos, infos + 1);  // the caption is read again
  EXPECT_EQ(w.Server().name, QString());
  EXPECT_EQ(w.Logic().store().Source(), QStringLiteral("$$VolmoraCNF"));
  EXPECT_EQ(host->topics.last(), QStringLiteral("Конфигуратор []"));
  // The same when the operator comes back to the window from another one.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
  w.SelectServer(QStringLiteral("SRV2"));
  infos = host->user_infos;
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 30000));
  EXPECT_EQ(w.Server().name, QString());
  EXPECT_EQ(host->user_infos, infos + 1);
}

TEST_P(ConfigJourney, TheHashButtonsGoToTheDevicesConnectionAndBack) {
  ScriptedPrompter prompter;
  ConfigWindow& w = Open(config::kDevices);
  w.SelectRecord(1);  // "Счётчик 2" on the connection "TCP"
  auto* to_conn = w.findChild<QPushButton*>(QStringLiteral("BtViewConn"));
  ASSERT_NE(to_conn, nullptr);
  EXPECT_EQ(to_conn->text(), QStringLiteral("#"));
  to_conn->click();
  EXPECT_EQ(w.Pages()->currentIndex(), config::kConnections);
  EXPECT_EQ(w.Logic().current_id(), 2);
  w.findChild<QPushButton*>(QStringLiteral("BtViewDev"))->click();
  EXPECT_EQ(w.Pages()->currentIndex(), config::kDevices);
  EXPECT_EQ(w.Logic().current_id(), 2);
}

TEST_P(ConfigJourney, TheDevicePageStartsTheMeterReaderForItsDevice) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ScriptedPrompter prompter;
  ConfigHost host(DataPath());
  ConfigWindow w(host);
  w.show();
  w.Pages()->setCurrentIndex(config::kDevices);
  auto* poll = w.findChild<QPushButton*>(QStringLiteral("BtPravik"));
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(poll->text(), QStringLiteral("Ручной Опрос"));
  // Without the reader installed the operator is told.
  poll->click();
  ASSERT_EQ(prompter.CallsOf(QStringLiteral("ask")).size(), 1u);
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("ask"))[0].text,
            QStringLiteral("Программа Pravik не установлена: нет файла %1 и нет файла %2")
                .arg(QDir(DataPath()).filePath(QStringLiteral("Pravik")),
                     QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Pravik"))));
  testing_support::ArgvFifo fifo;
  const std::string path = QDir(DataPath()).filePath(QStringLiteral("argv.fifo")).toStdString();
  ASSERT_TRUE(fifo.Open(path));
  setenv(testing_support::kArgvRecorderLog, path.c_str(), 1);
  ASSERT_TRUE(QFile::link(QStringLiteral(ARGV_RECORDER), QDir(DataPath()).filePath(QStringLiteral("Pravik"))));
  w.SelectRecord(1);  // "Счётчик 2"
  poll->click();
  EXPECT_EQ(fifo.NextRun(), (std::vector<std::string>{"Pravik", "DEV=2"}));
  unsetenv(testing_support::kArgvRecorderLog);
}

}  // namespace
}  // namespace stavlin
