// The meter reader on both engines against the core's simulator and the IEC 62056-21 test meter
// over TCP: unattended reads whose values land in the archive (also as the program itself, with
// its exit status), the start for a device and days, a device that does not exist, a silent
// meter, a refused right, a cancel in
// the middle of a read, a device without a driver, a line that does not open, the idle
// time-out, the clock synchronisation's right and question, and the window offscreen with the
// grid after a read (screenshot in build/shots).
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "components/app/screenshot.h"
#include "components/connections/select_connection.h"
#include "components/data/kinds.h"
#include "components/tree/tvolmora_view.h"
#include "components/tests/support/modal_answer.h"
#include "components/tests/support/qstring_print.h"
#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tools/Pravik/coverage_view.h"
#include "tools/Pravik/meter_reader.h"
#include "tools/Pravik/pravik_window.h"
#include "tools/Pravik/tests/pravik_fixture.h"

namespace pravik::testkit {
namespace {

using dbtest::PythonMeter;

Keys Args(std::initializer_list<const char*> args) {
  QStringList list;
  for (const char* a : args) list << QString::fromUtf8(a);
  return ParseKeys(list);
}

bool Has(const QStringList& lines, const QString& part) {
  for (const QString& l : lines)
    if (l.contains(part)) return true;
  return false;
}

class PravikLink : public PravikDbTest {
 protected:
  // Runs an unattended reader to its end: the exit status.
  int RunUnattended(MeterReader& reader) {
    reader.autorun_end_ms = 10;
    reader.Start();
    EXPECT_TRUE(WaitFor([&] { return reader.Ended(); })) << reader.Events().join('\n').toStdString();
    EXPECT_EQ(reader.Link(), 0);  // the link is closed in every case
    return reader.ExitCode();
  }
  // Opens the reader's link and waits until the line is up.
  void Connect(MeterReader& reader) {
    reader.Open();
    ASSERT_TRUE(WaitFor([&] { return reader.State() == 2; })) << reader.Events().join('\n').toStdString();
  }
  // A readout meter on TCP `port`: modem and connection `conn`, device `dev` with parameter
  // dev * 10 + 1 (register 1.8.0, read now) and its service parameters from dev * 10 + 50.
  void AddTcpMeter(int conn, int dev, int port, const std::string& settings) {
    AddModem(conn * 10, 'L', port, 0, "127.0.0.1");
    AddConnection(conn, conn * 10);
    AddDevice(dev, vcore::drv::kTypeIec62056, conn, "M" + std::to_string(dev), settings);
    AddParam(static_cast<uint32_t>(dev * 10 + 1), dev, 1, 0);
    AddServiceParams(static_cast<uint32_t>(dev * 10 + 50), dev);
    RefreshCash(0);
  }
  void WaitForRequest(MeterReader& reader) {
    ASSERT_TRUE(WaitFor([&] { return !reader.RequestRunning(); })) << reader.Events().join('\n').toStdString();
  }
};
VOLMORA_ON_BOTH_ENGINES(PravikLink);

TEST_P(PravikLink, AnUnattendedReadStoresTheValues) {
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  MeterReader current(Args({"DEV=10", "AUTORUN=1"}));
  EXPECT_EQ(RunUnattended(current), kExitDone);
  EXPECT_EQ(current.CurrentDevId(), 10);
  EXPECT_TRUE(Has(current.Events(), QStringLiteral("!: request done: 2 values")))
      << current.Events().join('\n').toStdString();
  EXPECT_EQ(current.Report().size(), 2);
  EXPECT_EQ(Archive(101).size(), 1u);
  EXPECT_EQ(Archive(102).size(), 1u);
  EXPECT_TRUE(prompter_->CallsOf(QStringLiteral("ask")).empty());

  // Stored data of three days: the device's connection and the device chosen, three days deep.
  MeterReader stored(Args({"DEV=10", "LP=3", "AUTORUN=YES"}));
  EXPECT_EQ(RunUnattended(stored), kExitDone);
  EXPECT_EQ(stored.Kind(), RequestKind::kStored);
  EXPECT_EQ(stored.Days(), 3);
  EXPECT_EQ(stored.Connections()[static_cast<size_t>(stored.ConnectionIndex())].conn_id, 1);
  EXPECT_EQ(stored.DeviceInfo(), QStringLiteral("DevId=10  (Симулятор счётчика)"));
  const auto now = static_cast<uint32_t>(time(nullptr));
  const size_t halves = (ReduceSecond(now, 1800, 0) - ReduceSecond(now, 1, -3)) / 1800;
  EXPECT_GE(Archive(103).size(), halves - 1);
  EXPECT_LE(Archive(103).size(), halves + 1);
  EXPECT_EQ(stored.Grid().LoadedDevice(), 10);
  EXPECT_EQ(stored.Grid().Width(), 1800u);
}

TEST_P(PravikLink, TheProgramItselfEndsWithItsStatus) {
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));  // the logon of the desktop session
  testing_support::RunResult done = testing_support::RunProgram({PRAVIK_PROGRAM, "DEV=10", "AUTORUN=1"}, {},
                                                               std::chrono::minutes(3));
  EXPECT_EQ(done.status, kExitDone) << done.out << done.err;
  EXPECT_EQ(Archive(101).size(), 1u);
  testing_support::RunResult failed = testing_support::RunProgram({PRAVIK_PROGRAM, "DEV=11", "AUTORUN=1"}, {},
                                                                 std::chrono::minutes(3));
  EXPECT_EQ(failed.status, kExitFailed) << failed.out << failed.err;
  EXPECT_NE(OperatorLog().find("Kivarp(11): request failed"), std::string::npos) << OperatorLog();
  // Unattended, the reason is told to the caller too.
  EXPECT_NE(failed.err.find("Pravik: Kivarp(11): request failed"), std::string::npos) << failed.err;
  EXPECT_EQ(done.err.find("Pravik: "), std::string::npos) << done.err;
}

// A device the configuration does not hold is refused, as the program and in the window: no
// other device is read in its place, and the program ends failed.
TEST_P(PravikLink, AnUnknownDeviceIsRefused) {
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  testing_support::RunResult run = testing_support::RunProgram({PRAVIK_PROGRAM, "DEV=99", "AUTORUN=1"}, {},
                                                              std::chrono::minutes(3));
  EXPECT_EQ(run.status, kExitFailed) << run.out << run.err;
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Pravik: Kivarp(99): Start fail (Устройство DevId=99 не найдено"), std::string::npos)
      << run.err;
  EXPECT_NE(OperatorLog().find("Kivarp(99): Start fail (Устройство DevId=99 не найдено среди устройств соединений)"),
            std::string::npos)
      << OperatorLog();
  EXPECT_TRUE(Archive(101).empty()) << "the first device is not read instead";

  MeterReader unattended(Args({"DEV=99", "AUTORUN=1"}));
  EXPECT_EQ(RunUnattended(unattended), kExitFailed);
  EXPECT_TRUE(Archive(101).empty());

  MeterReader window(Args({"DEV=99"}));
  EXPECT_FALSE(window.Start());
  EXPECT_EQ(window.ExitCode(), kExitFailed);
  const auto told = prompter_->CallsOf(QStringLiteral("ask"));  // an OK box
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].text.startsWith(QStringLiteral("Устройство DevId=99 не найдено"))) << told[0].text.toStdString();
}

TEST_P(PravikLink, AMeterOverTcpIsRead) {
  PythonMeter meter({"--tcp", "0"});
  AddTcpMeter(3, 30, meter.Port(), "RESP=2000");
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  MeterReader reader(Args({"DEV=30", "AUTORUN=1"}));
  EXPECT_EQ(RunUnattended(reader), kExitDone) << meter.Log();
  ASSERT_EQ(Archive(301).size(), 1u);
  EXPECT_EQ(Archive(301)[0].second, 123.456);
}

TEST_P(PravikLink, ASilentMeterFailsClearly) {
  PythonMeter meter({"--tcp", "0", "--silent", "100"});
  AddTcpMeter(2, 20, meter.Port(), "RESP=300 RETRY=1");
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  MeterReader reader(Args({"DEV=20"}));
  ASSERT_TRUE(reader.Start());
  Connect(reader);
  reader.Run();
  EXPECT_TRUE(reader.RequestRunning());
  WaitForRequest(reader);
  EXPECT_EQ(reader.State(), 2);
  EXPECT_TRUE(Has(reader.Events(), QStringLiteral("!: request failed: ") + DLL_GetError(vcore::drv::kErrNoAnswer)))
      << reader.Events().join('\n').toStdString();
  EXPECT_NE(OperatorLog().find("[notice] Kivarp(20): request failed"), std::string::npos) << OperatorLog();
  EXPECT_TRUE(Archive(201).empty());
  reader.Close();
  EXPECT_EQ(reader.Link(), 0);
  EXPECT_EQ(reader.State(), 0);
}

TEST_P(PravikLink, ARefusedRightReadsNothing) {
  LogOn(QStringLiteral("viewer"), QStringLiteral("viewer-1"));
  MeterReader unattended(Args({"DEV=10", "AUTORUN=1"}));
  EXPECT_EQ(RunUnattended(unattended), kExitFailed);
  EXPECT_NE(OperatorLog().find("[notice] Kivarp(10): Зарегистрируйтесь с правом опроса устройств"), std::string::npos)
      << OperatorLog();
  EXPECT_TRUE(prompter_->CallsOf(QStringLiteral("ask")).empty());

  MeterReader reader(Args({"DEV=10"}));
  ASSERT_TRUE(reader.Start());
  Connect(reader);
  reader.Run();
  EXPECT_FALSE(reader.RequestRunning());
  ASSERT_EQ(prompter_->CallsOf(QStringLiteral("ask")).size(), 1u);
  EXPECT_EQ(prompter_->CallsOf(QStringLiteral("ask"))[0].text, QStringLiteral("Зарегистрируйтесь с правом опроса устройств"));
  // The clock needs the right to write into devices, then the operator's yes.
  reader.SetKind(RequestKind::kSync);
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  reader.Run();
  EXPECT_EQ(prompter_->CallsOf(QStringLiteral("ask")).back().text,
            QStringLiteral("Зарегистрируйтесь с правом записи параметров в устройство"));
  LogOn(QStringLiteral("admin"), QStringLiteral("admin-1"));
  prompter_->AnswerButton(QMessageBox::No);
  reader.Run();
  EXPECT_EQ(prompter_->CallsOf(QStringLiteral("ask")).back().text,
            QStringLiteral("Вы действительно хотите установить время\r\nв счетчике?"));
  EXPECT_FALSE(reader.RequestRunning());
  prompter_->AnswerButton(QMessageBox::Yes);
  reader.Run();
  EXPECT_TRUE(reader.RequestRunning());
  WaitForRequest(reader);
  EXPECT_TRUE(Has(reader.Events(), QStringLiteral("!: request done"))) << reader.Events().join('\n').toStdString();
  EXPECT_EQ(reader.Kind(), RequestKind::kCurrent);  // a synchronisation is not chosen twice by mistake
  EXPECT_EQ(DevLogs(10).back()[2], "3");            // the clock was set
  reader.Close();
}

TEST_P(PravikLink, ACancelInTheMiddleStoresNothing) {
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  MeterReader reader(Args({"DEV=12"}));
  ASSERT_TRUE(reader.Start());
  EXPECT_EQ(reader.CurrentDevId(), 12);
  Connect(reader);
  reader.Run();
  ASSERT_TRUE(WaitFor([&] { return Has(reader.Events(), QStringLiteral("device 12")); }))
      << reader.Events().join('\n').toStdString();
  reader.Close();
  EXPECT_EQ(reader.State(), 0);
  EXPECT_EQ(reader.Link(), 0);
  EXPECT_FALSE(reader.RequestRunning());
  EXPECT_EQ(reader.Events().back(), QStringLiteral("!: опрос прерван, соединение закрыто"));
  EXPECT_TRUE(Archive(121).empty());
  ASSERT_EQ(Archive(127).size(), 1u);
  EXPECT_EQ(Archive(127)[0].second, vcore::drv::kErrAborted);
}

TEST_P(PravikLink, FailuresOfDeviceAndLineAreClear) {
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  // A device without a driver.
  MeterReader reader(Args({"DEV=11"}));
  ASSERT_TRUE(reader.Start());
  Connect(reader);
  reader.Run();
  WaitForRequest(reader);
  EXPECT_TRUE(Has(reader.Events(), QStringLiteral("!: type 999: ") + DLL_GetError(vcore::drv::kErrNoDriver)))
      << reader.Events().join('\n').toStdString();
  reader.Close();

  // A line that does not open: the reader is back to idle with the core's reason, and an
  // unattended run ends instead of waiting.
  AddTcpMeter(4, 40, testing_support::FreeTcpPort(), "RESP=300 RETRY=1");
  MeterReader line(Args({"DEV=40"}));
  ASSERT_TRUE(line.Start());
  line.Open();
  ASSERT_TRUE(WaitFor([&] { return line.Link() == 0; })) << line.Events().join('\n').toStdString();
  EXPECT_EQ(line.State(), 0);
  EXPECT_TRUE(Has(line.Events(), QStringLiteral("!: "))) << line.Events().join('\n').toStdString();
  MeterReader unattended(Args({"DEV=40", "AUTORUN=1"}));
  EXPECT_EQ(RunUnattended(unattended), kExitFailed);
  EXPECT_NE(OperatorLog().find("[notice] Kivarp(40): PORTCONNECTED=0"), std::string::npos) << OperatorLog();

  // A link that cannot be opened at all: another server's connection (sessions run where the
  // lines are). The reason stays in the panel and comes back when a request is asked for.
  std::string cnf = ConnectionOf("VolmoraCNF");
  if (cnf.empty()) cnf = dbtest::EmbeddedConnection(dbtest::kConfigSource);
  vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Connection.OTHER.VolmoraCNF", vos::RegValue::Text(cnf));
  MeterReader other(Args({"DEV=10"}));
  ASSERT_TRUE(other.Start());
  const int at = static_cast<int>(other.Servers().indexOf(QStringLiteral("OTHER")));
  ASSERT_GT(at, 0) << other.Servers().join(',').toStdString();
  other.ChooseServer(at);
  ASSERT_FALSE(other.Devices().empty());
  other.Open();
  const QString refused = QString::fromUtf8(DLL_GetError(vcore::drv::kErrServer));
  EXPECT_EQ(other.Events(), QStringList{refused});
  EXPECT_EQ(other.State(), 0);
  other.Run();
  EXPECT_EQ(prompter_->CallsOf(QStringLiteral("ask")).back().text, refused);

  // No device on the connection.
  AddConnection(6, 0);
  MeterReader empty(Keys{});
  ASSERT_TRUE(empty.Start());
  ASSERT_TRUE(empty.ChooseConnectionId(6));
  empty.Open();
  EXPECT_EQ(prompter_->CallsOf(QStringLiteral("ask")).back().text, QStringLiteral("ERROR: Device list empty"));
  EXPECT_EQ(empty.Link(), 0);
}

TEST_P(PravikLink, AQuietLinkIsClosedAfterItsTime) {
  LogOn(QStringLiteral("poller"), QStringLiteral("poller-1"));
  MeterReader reader(Args({"DEV=12", "AUTORUN=1"}));
  reader.idle_timeout_ms = 1500;
  EXPECT_EQ(RunUnattended(reader), kExitFailed);
  EXPECT_EQ(reader.Events().back(), QStringLiteral("*** ЗАКРЫТИЕ СОЕДИНЕНИЯ ПО ТАЙМ_АУТУ ***"));
  EXPECT_NE(OperatorLog().find("[notice] Kivarp(12): no message from the link for 1 s"), std::string::npos) << OperatorLog();
}

TEST_P(PravikLink, TheWindowFollowsTheReader) {
  LogOn(QStringLiteral("admin"), QStringLiteral("admin-1"));
  MeterReader reader(Args({"DEV=10", "LP=2"}));
  PravikWindow window(reader);
  ASSERT_TRUE(reader.Start());
  window.resize(980, 660);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.ConnectionBox()->currentText(), QStringLiteral("line 1"));
  EXPECT_EQ(window.DeviceBox()->currentText(), QStringLiteral("device 10"));
  EXPECT_EQ(window.DeviceLabel()->text(), QStringLiteral("DevId=10  (Симулятор счётчика)"));
  EXPECT_EQ(window.DaysBox()->value(), 2);
  EXPECT_TRUE(window.DaysBox()->isEnabled());
  EXPECT_TRUE(window.OpenButton()->isEnabled());
  EXPECT_FALSE(window.RunButton()->isEnabled());
  window.StatisticsBox()->setChecked(true);
  EXPECT_TRUE(reader.Statistics());
  window.SmartBox()->setChecked(true);
  window.OpenButton()->click();
  ASSERT_TRUE(WaitFor([&] { return window.RunButton()->isEnabled(); }));
  EXPECT_FALSE(window.ConnectionBox()->isEnabled());
  EXPECT_FALSE(window.ServerBox()->isEnabled());
  window.RunButton()->click();
  EXPECT_FALSE(window.RunButton()->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return window.RunButton()->isEnabled(); }));
  EXPECT_TRUE(window.EventsPanel()->toPlainText().contains(QStringLiteral("request done")))
      << window.EventsPanel()->toPlainText().toStdString();
  EXPECT_FALSE(window.ReportPanel()->toPlainText().isEmpty());
  // The grid after the read: the half-hours before now are stored.
  const CoverageGrid& grid = reader.Grid();
  ASSERT_EQ(grid.Rows().size(), 1u);
  const int current = static_cast<int>((time(nullptr) - grid.Start()) / grid.Width());
  EXPECT_EQ(grid.Rows()[0].cells[static_cast<size_t>(current - 1)], 1);
  EXPECT_EQ(grid.Rows()[0].cells.front(), 1);
  window.GridView()->SelectCell(1, 0);
  EXPECT_TRUE(window.GridView()->toolTip().startsWith(QStringLiteral("param 3\r\n")))
      << window.GridView()->toolTip().toStdString();
  EXPECT_FALSE(vgui::SaveScreenshot(&window, QStringLiteral("pravik-%1").arg(Pg() ? "pg" : "sqlite")).isEmpty());
  window.CloseButton()->click();
  EXPECT_TRUE(window.OpenButton()->isEnabled());
  EXPECT_EQ(reader.Link(), 0);

  // ">>>": the connection chosen in the connection selection becomes the reader's.
  AddConnection(5, 0);
  AddDevice(50, vcore::drv::kTypeSimulator, 5, "SIM50");
  reader.ChooseServer(0);  // the lists read anew
  ASSERT_EQ(reader.Connections().size(), 2u);
  auto answer = vgui::testkit::ModalAnswer::Of<vgui::SelectConnectionDialog>([](vgui::SelectConnectionDialog* dialog) {
    EXPECT_EQ(dialog->Chosen(), 1);  // the reader's connection, preselected
    ASSERT_TRUE(dialog->Tree()->Focus(vgui::okConnection | 5, QString()));
    dialog->ChooseButton()->click();
  });
  window.findChild<QPushButton*>(QStringLiteral("BtConnection"))->click();
  EXPECT_TRUE(answer->Fired());
  EXPECT_EQ(reader.CurrentConnId(), 5);
  EXPECT_EQ(window.DeviceBox()->currentText(), QStringLiteral("device 50"));
}

}  // namespace
}  // namespace pravik::testkit
