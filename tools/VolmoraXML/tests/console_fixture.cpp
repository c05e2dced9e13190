// The console's journeys installation (see console_fixture.h).
#include "tools/VolmoraXML/tests/console_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "components/app/application.h"
#include "components/app/screenshot.h"
#include "platform/core/volmora.h"

namespace volmoraxml::testkit {

// Gives each test a database with a simulator device, three objects and a day of half-hour values,
// and drives a real console window over it. Window creates the console and notes every job's end
// in last_code_ and ended_; WaitJob waits for that note and uses it up. LogOnAs needs a window
// made before it, and Values reads back what a job left in the trend table.
void ConsoleDbTest::SetUp() {
  setenv("XDG_SESSION_ID", "volmoraxml-test", 1);
  ComponentsDbTest::SetUp();
  // The base's SetUp can skip or fail without leaving this function, so it is checked before the
  // connections are used.
  if (IsSkipped() || HasFatalFailure()) return;
  vgui::InstallLogon();
  QApplication::setApplicationName(QStringLiteral("VolmoraXML"));
  today_ = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1, 0);
  const std::string sim = std::to_string(vcore::drv::kTypeSimulator);
  for (const std::string& sql : {
           std::string("INSERT INTO TB_Connections(ConnId, Parent, IsBranch, Name, ModId) VALUES(3, 0, 0, 'SIM', 0)"),
           "INSERT INTO TB_Devices(DevId, Parent, IsBranch, Name, SerialNumb, ConnId, Type, IsActive) "
           "VALUES(4, 0, 0, 'Имитатор', 'SIM4', 3, " + sim + ", 1)",
           std::string("INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
                       "VALUES(41, 0, 'Мощность', 1, 4, 1, 0)"),
           std::string("INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) "
                       "VALUES(42, 0, 'Энергия за сутки', 1, 4, 2, 1)"),
           std::string("INSERT INTO TB_Objects(ObjId, Parent, Name, Type, Calc, Formula, Period, DevId, MemInd, CalcId) "
                       "VALUES(50, 0, 'Сумма за сутки', 1, 2, 'SUM', 1, 1, 50, 10)"),
       }) {
    Exec(cnf_, sql);
  }
  data_ = Open("Volmora");
  for (int i = 0; i < kHalfHours; ++i) {
    // Yesterday's half hours in order: for i = 3 the time is 5400 seconds after the day's start
    // and the number stored is 4, so each half hour can be told apart.
    ASSERT_EQ(ODBC_Add2Trend2(data_, 10, Yesterday() + 1800u * i, i + 1, 1), 1) << Error(data_);
  }
  // The flush must report all the added rows; a smaller count would mean that tests run on a
  // partial day.
  ASSERT_EQ(ODBC_FlushTrend(data_), kHalfHours) << Error(data_);
}

void ConsoleDbTest::TearDown() {
  // The window goes first, as its destructor ends a running job; that job must not outlive the
  // database closed below.
  window_.reset();
  CloseUser();
  ComponentsDbTest::TearDown();
  ShareLogon(0);
  SetLogonPrompt(nullptr, nullptr);
  unsetenv("XDG_SESSION_ID");
}

QString ConsoleDbTest::DataPath() const { return vgui::Application::DataPath(); }

QString ConsoleDbTest::DataFile(const QString& relative) const { return QDir(DataPath()).filePath(relative); }

void ConsoleDbTest::WriteFile(const QString& path, const QByteArray& bytes) const {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

QByteArray ConsoleDbTest::ReadFile(const QString& path) const {
  QFile file(path);
  // A missing file and an empty one both give an empty array, so a test that must tell them apart
  // has to check that the file exists.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `devices` is raw XML put after the fixed device inside the select element; an empty string
// leaves a query for that device alone.
QString ConsoleDbTest::QueryJob(const QString& name, const QString& devices) const {
  const QString file = DataFile(name);
  WriteFile(file, (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><query from=\"DAY1\" "
                                  "to=\"CURRENT\" finfo=\"1\" fsmart=\"0\"><select><device serialnumb=\"0812345\">"
                                  "<par memind=\"10\"/></device>") +
                   devices + QStringLiteral("</select></query></volmoraxml>\n"))
                      .toUtf8());
  return file;
}

TVolmoraXML& ConsoleDbTest::Window(const QStringList& args) {
  window_ = std::make_unique<TVolmoraXML>(args);
  QObject::connect(window_.get(), &TVolmoraXML::JobEnded, window_.get(), [this](int code) {
    last_code_ = code;
    ended_ = true;
  });
  window_->show();
  // State() is 0 from the beginning, so the wait really rests on the title, which is empty until
  // Start has run from the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->State() >= 0 && !window_->Title().isEmpty(); }, 30000));
  return *window_;
}

void ConsoleDbTest::AddUserWithRights(const std::string& name, int rights) {
  // Adding a user takes a logged-on administrator; the expected 0x7F is all seven right bits. The
  // session is closed at the end, so the test itself starts logged off.
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  vgui::InstallLogon();
  EXPECT_GT(AddUser(name.c_str(), name.substr(0, 2).c_str(), (name + "-1").c_str(), rights, 1), 0);
  CloseUser();
}

void ConsoleDbTest::LogOnAs(const QString& user, const QString& password) {
  // The answer is laid ready first, because trigger() runs the logon before it returns.
  prompter_.AnswerLogon(user, password);
  window_->PopupMenu()->findChild<QAction*>(QStringLiteral("N1"))->trigger();
}

int ConsoleDbTest::WaitJob(std::chrono::milliseconds limit) {
  // A job that ended before this call counts too, since ended_ is reset only after the wait. After
  // a timeout the value returned is still the previous job's code.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended_; }, static_cast<int>(limit.count()))) << "the job did not end";
  ended_ = false;
  return last_code_;
}

std::vector<std::string> ConsoleDbTest::Values(uint32_t oid) {
  std::vector<std::string> out;
  for (const dbtest::Row& r : Query(data_, "SELECT DT, Val FROM Trend WHERE ObjId=" + std::to_string(oid) + " ORDER BY DT")) {
    out.push_back(r[0] + " " + r[1]);
  }
  return out;
}

void ConsoleDbTest::Shot(QWidget* w, const char* name) const {
  // The database's name is part of the picture's name, so runs on the two databases do not
  // overwrite each other.
  vgui::SaveScreenshot(w, QStringLiteral("%1-%2").arg(QString::fromUtf8(name), Pg() ? QStringLiteral("pg") : QStringLiteral("sqlite")));
}

}  // namespace volmoraxml::testkit
