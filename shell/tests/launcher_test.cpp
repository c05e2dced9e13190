// The launcher's slot table with real programs: a program started twice from one slot runs once
// and is raised through its channel; two slots start two copies; a copy that ended frees its
// slot; a program without a channel is neither started again nor raised; a missing program
// fails with the system's text. Programs are found in the data folder first, then beside the
// shell.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "components/instance/instance_channel.h"
#include "shell/launcher.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

namespace stavlin {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitFor;

// Each test makes its own Launcher as a local, which is gone by the time TearDown runs. The
// fixture therefore keeps the pids of the started programs itself and ends them.
class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = QString::fromStdString(home_.File("programs.log"));
    // Set before any program starts, because a child takes its copy of the environment when it is
    // launched.
    setenv("FAKE_PROGRAM_LOG", log_.toUtf8().constData(), 1);
    data_ = QString::fromStdString(home_.Path());
    ASSERT_TRUE(own_.isValid());
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGTERM);
      // Signal 0 only asks whether the pid exists. An ended child still counts as existing until
      // its parent has reaped it, so this waits for both.
      EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }, 30s)) << pid;
    }
    unsetenv("FAKE_PROGRAM_LOG");
  }
  // The fake program under a name of the system, in a folder.
  static void Install(const QString& folder, const QString& name) {
    // The fake program takes its name from argv[0], so the link's name decides which channel it
    // listens on and what its "started" line says.
    ASSERT_TRUE(QFile::link(QStringLiteral(FAKE_PROGRAM), QDir(folder).filePath(name)));
  }
  QStringList Log() const {
    QFile f(log_);
    // No program may have written yet; a missing log reads as no lines, which lets LogHas go on
    // polling.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  bool LogHas(const QString& line, int count) const {
    // Polled because another process writes the log. The whole line must match, so "started" does
    // not count "started Pravik 123".
    return WaitFor([&] { return Log().count(line) >= count; }, 30s);
  }
  Launcher::Result Use(Launcher& launcher, const QString& program, int slot) {
    launcher.raise_wait_ms = 60000;  // a loaded machine may be slow to answer
    auto outcome = launcher.UseProg(program, QStringLiteral("TForm1"), slot);
    // Only a new copy is recorded; a raised one is already in the list from its own start.
    if (outcome.result == Launcher::Result::kStarted) started_.push_back(launcher.SlotPid(slot));
    last_message_ = outcome.message;
    return outcome.result;
  }

  testing_support::TempHome home_;
  QTemporaryDir own_;
  QString log_, data_, last_message_;
  std::vector<pid_t> started_;
};

TEST_F(LauncherTest, AProgramStartedTwiceFromOneSlotRunsOnceAndIsRaised) {
  Install(data_, QStringLiteral("Pravik"));
  Launcher launcher(data_, own_.path());
  ASSERT_EQ(Use(launcher, QStringLiteral("Pravik.exe"), 200), Launcher::Result::kStarted);
  // The start returns without proof that the program has opened its channel. Waiting for this line
  // makes sure the next request finds someone to answer it.
  ASSERT_TRUE(LogHas(QStringLiteral("listening"), 1)) << Log().join('|').toStdString();
  pid_t first = launcher.SlotPid(200);
  EXPECT_EQ(Use(launcher, QStringLiteral("Pravik.exe"), 200), Launcher::Result::kRaised);
  EXPECT_TRUE(LogHas(QStringLiteral("raise"), 1));
  EXPECT_EQ(launcher.SlotPid(200), first);
  // The filter keeps every line containing "started", so equality with a single line also proves
  // that no second copy ran.
  EXPECT_EQ(Log().filter(QStringLiteral("started")), QStringList{QStringLiteral("started Pravik %1").arg(first)});

  // Ended: the slot is free and the next request starts a new copy.
  ::kill(first, SIGTERM);
  // The old copy must be gone before the next request, or the slot could still count as taken.
  ASSERT_TRUE(WaitFor([&] { return ::kill(first, 0) != 0; }, 30s));
  ASSERT_EQ(Use(launcher, QStringLiteral("Pravik"), 200), Launcher::Result::kStarted);
  EXPECT_NE(launcher.SlotPid(200), first);
  // Both copies append to the same log, so the second "listening" belongs to the new one.
  EXPECT_TRUE(LogHas(QStringLiteral("listening"), 2));
}

TEST_F(LauncherTest, ASocketLeftOverByAnEndedCopyIsTakenOver) {
  Install(data_, QStringLiteral("Tolmen"));
  QString socket = vgui::InstanceChannel::SocketPath(QStringLiteral("Tolmen"));
  // The channel's folder may not exist yet in a fresh home, and the file below could not be
  // created without it.
  QDir().mkpath(QFileInfo(socket).path());
  QFile stale(socket);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  // Closing leaves an empty plain file at the socket's path, with nobody listening behind it.
  stale.close();
  Launcher launcher(data_, own_.path());
  ASSERT_EQ(Use(launcher, QStringLiteral("Tolmen.exe"), 130), Launcher::Result::kStarted);
  ASSERT_TRUE(LogHas(QStringLiteral("listening"), 1));
  // "listening" showed that the channel opened in spite of the old file; being raised shows that
  // it can also be reached there.
  EXPECT_EQ(Use(launcher, QStringLiteral("Tolmen.exe"), 130), Launcher::Result::kRaised);
}

TEST_F(LauncherTest, TwoSlotsStartTwoCopies) {
  Install(data_, QStringLiteral("Quarvis"));
  Launcher launcher(data_, own_.path());
  ASSERT_EQ(Use(launcher, QStringLiteral("Quarvis.exe"), 210), Launcher::Result::kStarted);
  // The first copy is already listening when the second slot is used, so the second start happens
  // beside a program that could have been raised.
  ASSERT_TRUE(LogHas(QStringLiteral("listening"), 1));
  ASSERT_EQ(Use(launcher, QStringLiteral("Quarvis.exe"), 310), Launcher::Result::kStarted);
  // The lines differ in their pids, so they are counted by their common beginning.
  EXPECT_TRUE(WaitFor([&] { return Log().filter(QStringLiteral("started Quarvis")).size() == 2; }, 30s));
  EXPECT_NE(launcher.SlotPid(210), launcher.SlotPid(310));
}

TEST_F(LauncherTest, ARunningProgramWithoutAChannelIsLeftAlone) {
  QString script = QDir(data_).filePath(QStringLiteral("Durnvale"));
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // exec puts sleep in the shell's place under the same pid, so the slot's pid stays valid and the
  // signal in TearDown ends the sleep itself.
  file.write("#!/bin/sh\necho started >> \"$FAKE_PROGRAM_LOG\"\nexec sleep 600\n");
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  Launcher launcher(data_, own_.path());
  ASSERT_EQ(Use(launcher, QStringLiteral("Durnvale"), 300), Launcher::Result::kStarted);
  // Without this wait the count at the end could be read before the first copy had written its
  // line.
  ASSERT_TRUE(LogHas(QStringLiteral("started"), 1));
  EXPECT_EQ(launcher.UseProg(QStringLiteral("Durnvale"), QString(), 300).result, Launcher::Result::kRunning);
  EXPECT_EQ(Log().count(QStringLiteral("started")), 1);
}

TEST_F(LauncherTest, AMissingProgramSaysWhichProgramAndWhereItWasLookedFor) {
  Launcher launcher(data_, own_.path());
  EXPECT_EQ(Use(launcher, QStringLiteral("Gorvanth.exe"), 240), Launcher::Result::kFailed);
  // The message gives the name without ".exe" and both paths in the order they were searched, the
  // data folder first.
  EXPECT_EQ(last_message_, QStringLiteral("Программа Gorvanth не установлена: нет файла %1 и нет файла %2")
                               .arg(QDir(data_).filePath(QStringLiteral("Gorvanth")),
                                    QDir(own_.path()).filePath(QStringLiteral("Gorvanth"))));
  EXPECT_EQ(launcher.SlotPid(240), 0);
  EXPECT_EQ(Use(launcher, QStringLiteral("Pravik"), 1001), Launcher::Result::kFailed);
  // A file that cannot be run: the program's file and the system's reason.
  QFile plain(QDir(data_).filePath(QStringLiteral("Gorvanth")));
  // Creating the file this way gives it no execute permission, hence the EACCES text below.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // The same slot is used again after its failure. The file now exists in the data folder, so the
  // failure comes from running it, not from finding it.
  EXPECT_EQ(Use(launcher, QStringLiteral("Gorvanth"), 240), Launcher::Result::kFailed);
  EXPECT_EQ(last_message_, QStringLiteral("Программа %1 не запущена: %2")
                               .arg(plain.fileName(), QString::fromLocal8Bit(std::strerror(EACCES))));
}

TEST_F(LauncherTest, ProgramsAreFoundInTheDataFolderThenBesideTheShell) {
  Launcher launcher(data_, own_.path());
  Install(own_.path(), QStringLiteral("Tavrin"));
  Install(own_.path(), QStringLiteral("Quendal"));
  Install(data_, QStringLiteral("Quendal"));
  EXPECT_EQ(launcher.Resolve(QStringLiteral("Tavrin")), QDir(own_.path()).filePath(QStringLiteral("Tavrin")));
  // Present in both folders: the data folder wins.
  EXPECT_EQ(launcher.Resolve(QStringLiteral("Quendal.exe")), QDir(data_).filePath(QStringLiteral("Quendal")));
  // Installed in neither folder: the result is still the data folder's path, so a returned path
  // does not prove that the file exists.
  EXPECT_EQ(launcher.Resolve(QStringLiteral("Tolmen.exe")), QDir(data_).filePath(QStringLiteral("Tolmen")));
}

}  // namespace
}  // namespace stavlin
