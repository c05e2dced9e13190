// VolmoraHost as the service manager sees it: the switches, the unit, a run under the manager's
// environment with its control signals, and two installations side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs the real program with its switches and as a service, and checks its output, exit code, unit
// file, registry file and event log. The fixture gives each test its own home and unit folder,
// passed through the environment, so nothing is installed on the machine itself. For service runs,
// RunningHost pairs the child with a NotifySocket: the host reports its state there, the test
// waits for READY=1 and only then sends control signals. Effects of a signal are polled, since the
// host handles it in its own time.
const std::string kHost = ProgramPath("VolmoraHost");

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A datagram socket standing in for the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    // Non-blocking, so that Received() can empty the queue and return at once, which lets WaitFor
    // call it repeatedly.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { close(fd_); }
  // Everything received so far, messages separated by '|'.
  const std::string& Received() {
    // Each recv takes one whole datagram, and anything beyond 512 bytes of it is dropped. The text
    // accumulates over calls: after READY=1 and later STOPPING=1 it reads "READY=1|STOPPING=1|",
    // so a check may come long after the message.
    char buf[512];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) messages_ += std::string(buf, n) + "|";
    return messages_;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_, messages_;
  int fd_;
};

class ServiceShell : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a program that was not built
  // gives one clear message.
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kHost)) << kHost; }
  void TearDown() override { RemoveTree(units_); }

  RunResult Host(const std::string& arg) {
    return RunProgram({kHost, arg}, {{"VOLMORA_UNIT_DIR", units_}, {"VOLMORA_HOME", home_.Path()}});
  }

  TempHome home_;
  // GoogleTest builds a new fixture object for every test, so each one starts with an empty unit
  // folder.
  std::string units_ = MakeTempFolder("units");
};

TEST_F(ServiceShell, InstallsReportsAndRemovesTheUnit) {
  RunResult r = Host("-v");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VolmoraHost Version 1.0\nThe service is not installed\n");

  r = Host("-i");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VolmoraHost installed\n");
  std::string unit = ReadFile(units_ + "/VolmoraHost.service");
  EXPECT_TRUE(Contains(unit, "Description=Серверная компонента системы Вольмора\n"));
  // The unit holds the path with symbolic links resolved, so the expected value has to be resolved
  // too.
  EXPECT_TRUE(Contains(unit, "ExecStart=\"" + std::filesystem::canonical(kHost).string() + "\"\n"));
  EXPECT_TRUE(Contains(unit, "VOLMORA_HOME=" + home_.Path()));
  EXPECT_FALSE(Contains(unit, "Requires="));  // no "Dependencies" setting: no dependencies
  // An independent check that systemd itself accepts the file, beyond the few lines compared
  // above.
  RunResult verify = RunProgram({"/usr/bin/systemd-analyze", "verify", units_ + "/VolmoraHost.service"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "information 100: VolmoraHost"));

  r = Host("-I");
  EXPECT_EQ(r.out, "VolmoraHost is already installed\n");
  // A repeated install must leave the existing unit exactly as it was. The switches work in either
  // case, as -I, -V and -U show.
  EXPECT_EQ(ReadFile(units_ + "/VolmoraHost.service"), unit);
  r = Host("-V");
  EXPECT_EQ(r.out, "VolmoraHost Version 1.0\nThe service is currently installed\n");

  r = Host("-u");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VolmoraHost removed. (You must delete the file (" +
                       std::filesystem::canonical(kHost).string() + ") yourself.)\n");
  EXPECT_FALSE(std::filesystem::exists(units_ + "/VolmoraHost.service"));
  EXPECT_TRUE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "information 101: VolmoraHost"));
  EXPECT_EQ(Host("-U").out, "VolmoraHost is not installed\n");
}

TEST_F(ServiceShell, DependenciesSettingBecomesRequiredUnits) {
  // In the file the value ends with a back-slash and a zero, the separator of a multi_sz list. The
  // one entry systemd-journald must become systemd-journald.service, with the suffix added.
  WriteFile(home_.File("Settings/registry.ini"),
            "[SOFTWARE\\Volmora]\nDependencies=multi_sz:systemd-journald\\0\n");
  EXPECT_EQ(Host("-i").out, "VolmoraHost installed\n");
  std::string unit = units_ + "/VolmoraHost.service";
  EXPECT_TRUE(Contains(ReadFile(unit), "Requires=systemd-journald.service\n"));
  RunResult verify = RunProgram({"/usr/bin/systemd-analyze", "verify", unit});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(ServiceShell, InstallIntoAMissingFolderFails) {
  // Calls the program directly, since Host() would pass the unit folder that exists.
  RunResult r = RunProgram({kHost, "-i"}, {{"VOLMORA_UNIT_DIR", units_ + "/missing"}});
  EXPECT_EQ(r.out, "VolmoraHost failed to install. Error 2\n");
}

TEST_F(ServiceShell, StartedOutsideTheServiceManagerItRefuses) {
  // The empty string stands for a start without any argument; -x is a switch the program does not
  // know. Both must end the same way.
  for (const char* arg : {"", "-x"}) {
    std::vector<std::string> argv = {kHost};
    if (*arg) argv.push_back(arg);
    // The variable is removed, not just left out: a test run that is itself a systemd service
    // would hand its own INVOCATION_ID down, and the host would take that for a proper start.
    RunResult r = RunProgram(argv, {{"INVOCATION_ID", std::nullopt}, {"VOLMORA_HOME", home_.Path()}});
    EXPECT_EQ(r.status, 107) << arg;
    EXPECT_TRUE(Contains(r.err, "Ошибка 107 самозапуска службы.\nИспользуйте Диспетчер служб Windows\n"))
        << r.err;
  }
}

// Starts the host as the service manager would, waits until it reports it is running.
struct RunningHost {
  RunningHost(const std::string& home, const std::string& notify_path)
      : notify(notify_path),
        child({kHost}, {{"INVOCATION_ID", "test"}, {"NOTIFY_SOCKET", notify_path},
                        {"VOLMORA_HOME", home}}) {}
  bool Ready() { return WaitFor([&] { return Contains(notify.Received(), "READY=1"); }, 20s); }
  // Must stay declared before child. Members are built in this order, so the socket is bound
  // before the host starts and its READY=1 cannot be missed.
  NotifySocket notify;
  ChildProcess child;
};

TEST_F(ServiceShell, RunsUnderTheServiceManagerAndStopsCleanly) {
  WriteFile(home_.File("Settings/registry.ini"),
            "[SYSTEM\\CurrentControlSet\\Services\\VolmoraHost\\Parameters]\nStart=dword:42\n");
  RunningHost host(home_.Path(), home_.File("notify"));
  ASSERT_TRUE(host.Ready()) << host.child.Err();
  std::string events = home_.File("Logs/EventLog.log");
  EXPECT_TRUE(Contains(ReadFile(events), "information 105: "));

  // User code 128 saves "Current" (the Start parameter); code 129 is not handled.
  ASSERT_TRUE(host.child.Signal(SIGUSR1));
  std::string registry = home_.File("Settings/registry.ini");
  // The test wrote only Start=dword:42, so Current with the same value can come only from the
  // host, which copied the parameter on SIGUSR1.
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(registry), "Current=dword:42"); }, 10s))
      << ReadFile(registry);
  ASSERT_TRUE(host.child.Signal(SIGRTMIN + 1));
  // The unknown code is logged as an error but must not end the host, which the clean stop below
  // confirms.
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(events), "error 106"); }, 10s));

  ASSERT_TRUE(host.child.Signal(SIGTERM));
  auto status = host.child.Wait(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(Contains(ReadFile(events), "information 108: "));
  EXPECT_TRUE(Contains(host.notify.Received(), "STOPPING=1"));
  EXPECT_TRUE(Contains(host.notify.Received(), "STATUS=Stopped"));
  std::string err = host.child.Err();
  EXPECT_TRUE(Contains(err, "[VolmoraHost]("));
  EXPECT_TRUE(Contains(err, "Sleeping..."));
  EXPECT_TRUE(Contains(err, "Leaving CNTService::ServiceMain()"));
}

TEST_F(ServiceShell, TwoInstallationsRunSideBySide) {
  TempHome other;  // sets VOLMORA_HOME for this process only; the children get theirs explicitly
  RunningHost first(home_.Path(), home_.File("notify"));
  RunningHost second(other.Path(), other.File("notify"));
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(second.Ready());
  ASSERT_TRUE(second.child.Signal(SIGUSR1));
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(other.File("Settings/registry.ini")), "Current="); }, 10s));
  ASSERT_TRUE(second.child.Signal(SIGTERM));
  // Compares an optional with 0, so a host that has not ended within 15 seconds fails here just
  // like one with another exit code.
  EXPECT_EQ(second.child.Wait(15s), 0);
  EXPECT_FALSE(first.child.Wait(500ms).has_value());  // the first runs on, untouched
  // The file would appear if the user code sent to the second host had reached the first, as this
  // test writes no settings.
  EXPECT_FALSE(std::filesystem::exists(home_.File("Settings/registry.ini")));
  // Event 108 is logged on a stop, so this has to be checked before the first host gets its own
  // SIGTERM.
  EXPECT_FALSE(Contains(ReadFile(home_.File("Logs/EventLog.log")), "108"));
  ASSERT_TRUE(first.child.Signal(SIGTERM));
  EXPECT_EQ(first.child.Wait(15s), 0);
}

}  // namespace
