// VolmoraHost as the service manager sees it: the switches, the unit, a run under the manager's
// environment with its control signals, and two installations side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/life/tests/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using host_testing::Contains;
using host_testing::Count;
using host_testing::RunningHost;
using host_testing::WriteTestSettings;
using namespace std::chrono_literals;

namespace {

const std::string kHost = ProgramPath("VolmoraHost");

class ServiceShell : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kHost)) << kHost; }
  void TearDown() override { RemoveTree(units_); }

  RunResult Host(const std::string& arg) {
    return RunProgram({kHost, arg}, {{"VOLMORA_UNIT_DIR", units_}, {"VOLMORA_HOME", home_.Path()}});
  }

  TempHome home_;
  std::string units_ = MakeTempFolder("units");
};

// The overall exposure figure that `systemd-analyze security` gives a unit file.
double SecurityExposure(const std::string& unit) {
  RunResult r = RunProgram({"/usr/bin/systemd-analyze", "security", "--offline=yes", unit});
  const std::string marker = "Overall exposure level for ";
  size_t at = r.out.find(marker);
  if (at == std::string::npos) {
    ADD_FAILURE() << r.out << r.err;
    return 10;
  }
  at = r.out.find(": ", at);
  return std::stod(r.out.substr(at + 2));
}

TEST_F(ServiceShell, InstallsReportsAndRemovesTheUnit) {
  RunResult r = Host("-v");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VolmoraHost Version 1.0\nThe service is not installed\n");

  const std::string file = units_ + "/VolmoraHost.service";
  const std::string program = std::filesystem::canonical(kHost).string();
  r = Host("-i");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, file + ": " + program + " for the installation " + home_.Path()))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "VolmoraHost installed\n")) << r.out;
  std::string unit = ReadFile(file);
  EXPECT_TRUE(Contains(unit, "Description=Серверная компонента системы Вольмора\n"));
  EXPECT_TRUE(Contains(unit, "ExecStart=\"" + program + "\"\n"));
  EXPECT_TRUE(Contains(unit, "Environment=\"VOLMORA_HOME=" + home_.Path() + "\"\n"));
  EXPECT_TRUE(Contains(unit, "ReadWritePaths=\"" + home_.Path() + "\"\n"));
  EXPECT_TRUE(Contains(unit, "User=")) << unit;  // the owner of the installation folder
  EXPECT_TRUE(Contains(unit, "\n[Install]\nWantedBy=multi-user.target\n"));
  EXPECT_FALSE(Contains(unit, "Requires="));  // no "Dependencies" setting: no dependencies
  RunResult verify = RunProgram({"/usr/bin/systemd-analyze", "verify", file});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  double exposure = SecurityExposure(file);
  std::printf("systemd-analyze security: overall exposure %.1f\n", exposure);
  EXPECT_LT(exposure, 5.0);
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "information 100: Служба VolmoraHost установлена"));

  // An existing unit is written again, after saying so: it may name an older program or home.
  WriteFile(file, "[Service]\nExecStart=/old/VolmoraHost\n");
  r = Host("-I");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "VolmoraHost is already installed\nWriting " + file + " again\n"))
      << r.out;
  EXPECT_EQ(ReadFile(file), unit);
  r = Host("-V");
  EXPECT_EQ(r.out, "VolmoraHost Version 1.0\nThe service is currently installed\n");

  r = Host("-u");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VolmoraHost removed. (You must delete the file (" + program + ") yourself.)\n");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "information 101: Служба VolmoraHost удалена"));
  r = Host("-U");
  EXPECT_EQ(r.out, "VolmoraHost is not installed\n");
  EXPECT_EQ(r.status, 0);  // nothing to remove is not a failure
}

// The setting as a list, as a single text (one entry), and as a number (refused with a line).
TEST_F(ServiceShell, DependenciesSettingBecomesRequiredUnits) {
  struct Case {
    const char* value;
    const char* requires_line;  // nullptr: no dependencies
  } cases[] = {
      {"multi_sz:systemd-journald\\0", "Requires=systemd-journald.service\n"},
      {"multi_sz:systemd-journald\\0systemd-logind,systemd-tmpfiles-setup\\0",
       "Requires=systemd-journald.service systemd-logind.service systemd-tmpfiles-setup.service\n"},
      {"sz:systemd-journald", "Requires=systemd-journald.service\n"},
      {"dword:5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(home_.File("Settings/registry.ini"), std::string("[SOFTWARE\\Volmora]\nDependencies=") + c.value + "\n");
    RunResult r = Host("-i");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "VolmoraHost installed\n")) << r.out;
    std::string unit = units_ + "/VolmoraHost.service";
    std::string text = ReadFile(unit);
    if (c.requires_line != nullptr) {
      EXPECT_TRUE(Contains(text, c.requires_line)) << text;
    } else {
      EXPECT_FALSE(Contains(text, "Requires=")) << text;
      EXPECT_TRUE(Contains(r.err, "\"Dependencies\" is a number")) << r.err;
    }
    RunResult verify = RunProgram({"/usr/bin/systemd-analyze", "verify", unit});
    EXPECT_EQ(verify.status, 0) << text << verify.out << verify.err;
    ASSERT_EQ(Host("-u").status, 0);
  }
}

TEST_F(ServiceShell, AFailedSwitchSaysSoAndEndsWithItsError) {
  RunResult r = RunProgram({kHost, "-i"}, {{"VOLMORA_UNIT_DIR", units_ + "/missing"},
                                           {"VOLMORA_HOME", home_.Path()}});
  EXPECT_EQ(r.out, "VolmoraHost failed to install. Error 2\n");
  EXPECT_EQ(r.status, 2);
  // A unit that cannot be removed (here a folder in its place).
  std::filesystem::create_directories(units_ + "/VolmoraHost.service/x");
  r = Host("-u");
  EXPECT_EQ(r.out, "Could not remove VolmoraHost. Error " + std::to_string(EISDIR) + "\n");
  EXPECT_EQ(r.status, EISDIR);
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "error 102: Служба VolmoraHost не удалена"));
}

TEST_F(ServiceShell, StartedOutsideTheServiceManagerItRefuses) {
  // A first argument that is none of the switches starts the service as none does (--help is an
  // answer, not a start).
  for (const char* arg : {"", "-x", "-h", "--bogus-option"}) {
    std::vector<std::string> argv = {kHost};
    if (*arg) argv.push_back(arg);
    RunResult r = RunProgram(argv, {{"INVOCATION_ID", std::nullopt}, {"VOLMORA_HOME", home_.Path()}});
    EXPECT_EQ(r.status, 107) << arg;
    EXPECT_EQ(r.err,
              "Ошибка 107 самозапуска службы.\nИспользуйте systemd: systemctl start VolmoraHost\n"
              "или запуск на переднем плане: volmora-run-host\n"
              "Ключи: -i установить службу, -u удалить службу, -v версия\n")
        << arg;  // and no trace of the shell on the terminal
  }
  // The refusal is in the installation's event log too, once per start.
  std::string events = ReadFile(home_.File("Logs/EventLog.log"));
  EXPECT_EQ(Count(events, "VolmoraService["), 4u) << events;
  EXPECT_TRUE(Contains(events, "warning 0: Ошибка 107 самозапуска службы. Используйте systemd")) << events;
}

TEST_F(ServiceShell, RunsUnderTheServiceManagerAndStopsCleanly) {
  WriteTestSettings(home_.Path(), "[SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Parameters]\n"
                                  "Start=dword:42\n");
  RunningHost host(home_.Path());
  ASSERT_TRUE(host.Ready()) << host.child.Err();
  std::string events = home_.File("Logs/EventLog.log");
  EXPECT_TRUE(Contains(ReadFile(events), "information 105: Служба запущена\n"));

  // User code 128 saves "Current" (the Start parameter); code 129 is not handled.
  ASSERT_TRUE(host.child.Signal(SIGUSR1));
  std::string registry = home_.File("Settings/registry.ini");
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(registry), "Current=dword:42"); }, 10s))
      << ReadFile(registry);
  ASSERT_TRUE(host.child.Signal(SIGRTMIN + 1));
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(events), "error 106"); }, 10s));

  ASSERT_TRUE(host.child.Signal(SIGTERM));
  auto status = host.child.Wait(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(Contains(ReadFile(events), "information 108: "));
  EXPECT_TRUE(Contains(host.notify.Received(), "STOPPING=1"));
  EXPECT_TRUE(Contains(host.notify.Received(), "STATUS=Stopped"));
  // The shell's traces are in the thread log (the stop log), not on the terminal.
  std::string err = host.child.Err();
  EXPECT_FALSE(Contains(err, "[VolmoraHost](")) << err;
  EXPECT_FALSE(Contains(host.child.Out(), "[VolmoraHost]("));
  std::string stop_log;
  for (const auto& e : std::filesystem::directory_iterator(home_.File("Logs"))) {
    if (e.path().filename().string().starts_with("VolmoraHost_stop_")) stop_log = ReadFile(e.path());
  }
  EXPECT_TRUE(Contains(stop_log, "[VolmoraHost](")) << stop_log;
  EXPECT_TRUE(Contains(stop_log, "Entering CNTService::ServiceMain()"));
}

TEST_F(ServiceShell, TwoInstallationsRunSideBySide) {
  TempHome other;  // sets VOLMORA_HOME for this process only; the children get theirs explicitly
  WriteTestSettings(home_.Path());
  WriteTestSettings(other.Path());
  RunningHost first(home_.Path());
  RunningHost second(other.Path());
  ASSERT_TRUE(first.InMainLoop());
  ASSERT_TRUE(second.InMainLoop());  // each takes its own installation's single-instance lock
  ASSERT_TRUE(second.child.Signal(SIGUSR1));
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(other.File("Settings/registry.ini")), "Current="); }, 10s));
  ASSERT_TRUE(second.child.Signal(SIGTERM));
  EXPECT_EQ(second.child.Wait(15s), 0);
  EXPECT_FALSE(first.child.Wait(500ms).has_value());  // the first runs on, untouched
  EXPECT_FALSE(Contains(ReadFile(home_.File("Settings/registry.ini")), "Current="));
  EXPECT_FALSE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "information 108: "));
  ASSERT_TRUE(first.child.Signal(SIGTERM));
  EXPECT_EQ(first.child.Wait(15s), 0);
}

}  // namespace
