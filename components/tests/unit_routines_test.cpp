// The shared routines of the data component: quote-safe texts, keys, time conversions under a
// fixed zone, the process start without a shell and the files of the system's programs, status
// values, date expressions, passports.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "components/app/application.h"
#include "components/data/kinds.h"
#include "components/data/unit_routines.h"
#include "components/tests/support/fixture_config.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

namespace vgui::testkit {
namespace {

// Checks the shared routines by comparing their results with fixed values. The plain tests cover
// texts, keys, times, program starts and program lookup, and use at most a temporary folder. The
// tests on UnitRoutinesDb run on both engines, because passports and settings come from the
// fixture's installation.
TEST(UnitRoutines, QuoteSafeAndKeys) {
  QString text = QStringLiteral("O'Neil \"Опора\"");
  QString safe = QuoteSafe(text);
  // Each quote is replaced by exactly one character, so the length stays the same. Single and
  // double quotes both become U+201D.
  EXPECT_EQ(safe.size(), text.size());
  EXPECT_EQ(safe, QStringLiteral("O\u201DNeil \u201DОпора\u201D"));
  EXPECT_EQ(QuoteSafe(QString()), QString());

  // Keys match in any letter case, quotes around a value are removed while its blanks stay, and an
  // absent key gives an empty text.
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"RID=17 AUTOREAD=1", "RID", "17"},
      {"RID=17 AUTOREAD=1", "autoread", "1"},
      {"NAME=\"Отчёт за день\" X=1", "NAME", "Отчёт за день"},
      {"RID=17", "SRV", ""},
      {"", "RID", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetKeyValue(QString::fromUtf8(c.text), QString::fromUtf8(c.key)), QString::fromUtf8(c.value)) << c.text;
  }
}

TEST(UnitRoutines, DateTimesAndMarksConvertOnTheLocalClock) {
  // Must be in place before the conversions, which follow the local clock.
  testing_support::ZoneGuard zone(testing_support::kZoneMsk);
  // Day 25569 is 1970-01-01, so 41703.5 is 16134.5 days later, or 1394020800 seconds on the local
  // clock; less the 10800 seconds of MSK that gives 1394010000.
  struct Case {
    double dt;
    uint32_t mark;
  } cases[] = {
      {41703.5, 1394010000u},        // 2014-03-05 12:00 MSK = 09:00 UTC
      {25569.125, 0u},               // 1970-01-01 03:00 MSK
      {41703.0 + 0.25 / 24, 1393966800u + 900u},  // 2014-03-05 00:15
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToSecond(c.dt), c.mark) << c.dt;
    // The tolerance is in days: 1e-9 of a day is under 0.1 milliseconds, far below the one-second
    // step of a mark.
    EXPECT_NEAR(SecondToDateTime(c.mark), c.dt, 1e-9) << c.mark;
  }
  // Zero is therefore ambiguous: it stands for a date without a mark and also for the valid moment
  // 1970-01-01 03:00 MSK above.
  EXPECT_EQ(DateTimeToSecond(1.0), 0u);  // 1899-12-31 has no mark
  EXPECT_EQ(ScanDateStr(QStringLiteral("2014/03/05T12")), 1394010000u);
  EXPECT_EQ(ScanDateStr(QStringLiteral("not a date")), 0u);
}

// Waits for a file that a started program makes.
bool AppearsSoon(const QString& path) {
  // Polls every 20 milliseconds for up to 30 seconds, because the started program makes its file
  // in its own time.
  QElapsedTimer t;
  t.start();
  while (!QFileInfo::exists(path)) {
    if (t.elapsed() > 30000) return false;
    QThread::msleep(20);
  }
  return true;
}

TEST(UnitRoutines, ProgramsStartWithoutAShell) {
  testing_support::TempHome home;
  QString dir = QString::fromStdString(home.Path());
  QString message;
  // Blanks inside quotes and shell characters stay in one argument: no shell reads them.
  ASSERT_TRUE(RunProgram(QStringLiteral("touch \"%1/a b.txt\" %1/c;d %1/$HOME").arg(dir), message));
  EXPECT_EQ(message, QStringLiteral("OK"));
  EXPECT_TRUE(AppearsSoon(dir + QStringLiteral("/a b.txt")));
  EXPECT_TRUE(AppearsSoon(dir + QStringLiteral("/c;d")));
  // The file name holds the dollar sign literally; a shell would have replaced the variable with a
  // path.
  EXPECT_TRUE(AppearsSoon(dir + QStringLiteral("/$HOME")));
  // The list form takes the program and its arguments already separated, so no quoting is needed.
  EXPECT_FALSE(RunProgram(QStringList{dir + QStringLiteral("/no-such-program")}, message));
  EXPECT_EQ(message, QStringLiteral("No such file or directory"));
  EXPECT_FALSE(RunProgram(QString(), message));
}

TEST(UnitRoutines, SystemProgramsAreFoundInTheDataFolderThenBesideTheCaller) {
  testing_support::TempHome home;
  const QDir root(QString::fromStdString(home.Path()));
  ASSERT_TRUE(root.mkpath(QStringLiteral("data")) && root.mkpath(QStringLiteral("own")));
  const QString data = root.filePath(QStringLiteral("data")), own = root.filePath(QStringLiteral("own"));
  // Pravik exists in both folders and Quarvis only in the caller's, which lets the cases show the
  // order of search.
  for (const QString& file : {data + QStringLiteral("/Pravik"), own + QStringLiteral("/Pravik"), own + QStringLiteral("/Quarvis")}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The .exe ending is dropped in any letter case. Gorvanth exists in neither folder and still
  // yields a path in the data folder, so a returned path does not prove that the file exists.
  const struct {
    const char* program;
    QString file;
  } cases[] = {
      {"Pravik.exe", data + QStringLiteral("/Pravik")},
      {"Pravik", data + QStringLiteral("/Pravik")},
      {"Quarvis.EXE", own + QStringLiteral("/Quarvis")},
      {"Gorvanth.exe", data + QStringLiteral("/Gorvanth")},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramFile(QString::fromUtf8(c.program), data, own), c.file) << c.program;
}

class UnitRoutinesDb : public ComponentsDbTest {};
VOLMORA_ON_BOTH_ENGINES(UnitRoutinesDb);

TEST_P(UnitRoutinesDb, StatusValuesAndPassports) {
  ASSERT_TRUE(WriteCoreRegValue(QStringLiteral("VOLMORAHOST%SERVICES%DISP%ForcedJob"), 7));
  int32_t value = 0;
  // Returns the number of bytes read, 4 for a 32-bit value, not a success flag.
  ASSERT_EQ(MyRegGetVal(0, "VOLMORAHOST%SERVICES%DISP%ForcedJob", &value, sizeof value, 0), 4);
  EXPECT_EQ(value, 7);
  // The doubled separator leaves an empty part in the path, and the write is refused.
  EXPECT_FALSE(WriteCoreRegValue(QStringLiteral("BAD%%PATH"), 1));

  // The kind of object and its number travel in one value, joined by a bitwise or; MEMIND gives
  // back the number 10.
  QString parameter = GetObjectAttributes(okParameter | 10);
  EXPECT_EQ(GetKeyValue(parameter, QStringLiteral("MEMIND")), QStringLiteral("10")) << parameter.toStdString();
  QString device = GetObjectAttributes(okDevice | 1);
  EXPECT_EQ(GetKeyValue(device, QStringLiteral("SERIAL")), QStringLiteral("0812345")) << device.toStdString();
  EXPECT_EQ(GetObjectAttributes(okReport | 2), QString());
}

TEST_P(UnitRoutinesDb, ProgramsReadTheCoreSettings) {
  EXPECT_EQ(Application::DataPath(), QString::fromStdString(Home()));
  EXPECT_EQ(Application::Setting(QStringLiteral("DataPath")), QString::fromStdString(Home()));
  EXPECT_EQ(Application::Setting(QStringLiteral("NoSuchSetting")), QString());
  // CoreSetting tells an absent setting from an empty one by returning nullopt, while
  // Application::Setting gives an empty text for it.
  EXPECT_EQ(CoreSetting(QStringLiteral("NoSuchSetting")), std::nullopt);
  auto store = vos::InstallationKeyStore();
  // Written straight into the key store as a number; CoreSetting must find it there and return it
  // as the text 45.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "LogonIdleMinutes", vos::RegValue::Dword(45)));
  EXPECT_EQ(CoreSetting(QStringLiteral("LogonIdleMinutes")), QStringLiteral("45"));
}

}  // namespace
}  // namespace vgui::testkit
