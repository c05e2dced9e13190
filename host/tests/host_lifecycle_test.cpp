// VolmoraHost's start-up, main loop and stop, run as the service manager runs it: the start list,
// the single-instance lock, the messages posted to the host, the window signals, the stop log and
// the ports that are taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/running_host.h"
#include "platform/core/status_store.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace host_testing;
using namespace std::chrono_literals;

namespace {

// Runs the host as a child process on a temporary installation and checks it from outside, by its
// logs, published states, pid file, ports and exit status. Each test writes the settings before it
// starts the host, waits until the host is ready or in its main loop, acts on it with signals,
// posted messages or occupied ports, and ends it with a signal. The operator log can be polled
// while the host runs, whereas the stop log is read only after the process has ended. The names
// listed here, together with CONSOLE, make up the 14 services of the start list.
const char* const kNotBuilt[] = {"ALARM", "DISP", "PRINTER", "WEB2", "IEC", "IEC#2", "IECSRV1",
                                 "VMODEM", "AIN", "EPQS", "IPT", "GATE", "UPPD"};

std::string OperatorLog(const TempHome& home) { return ReadFile(home.File("Logs/volmora.log")); }

// Joins the text of every stop log in the folder, in whatever order the directory yields them, so
// callers may look for a phrase but not rely on its position.
std::string StopLog(const TempHome& home) {
  std::string text;
  for (const auto& e : std::filesystem::directory_iterator(home.File("Logs"))) {
    std::string name = e.path().filename().string();
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    if (name.rfind("VolmoraHost_stop_", 0) == 0) text += ReadFile(e.path().string());
  }
  return text;
}

// Gives 0 for a path without an entry, so a polling caller sees a service that is not yet
// published as just another wrong state. Only the exact path counts: IEC must not be answered by
// the entry of IEC#2.
uint32_t StateOf(const std::string& path) {
  for (const core::StatusEntry& e : core::StatusList(path.c_str())) {
    if (e.path == path) return e.state;
  }
  return 0;
}

// Leaves *status untouched when 20 seconds pass without an exit. Callers therefore start it at -1
// and assert the result before they compare the code.
bool Stopped(RunningHost& host, int* status) {
  auto s = host.child.Wait(20s);
  if (s) *status = *s;
  return s.has_value();
}

TEST(HostLifecycle, StartListComesUpAndSigtermStopsWithTheStopLog) {
  TempHome home;
  HostPorts ports = WriteTestSettings(home.Path());
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();

  std::string log = OperatorLog(home);
  EXPECT_EQ(Count(log, "VolmoraService START"), 1u) << log;
  for (const char* name : kNotBuilt) {
    EXPECT_TRUE(Contains(log, std::string("Service ") + name + " is not built yet")) << name;
    // The log text above is one snapshot, but the state is polled for up to 5 seconds, since a
    // service's state may be published later than its log line.
    EXPECT_TRUE(WaitFor([&] { return StateOf(std::string("VOLMORAHOST%SERVICES%") + name) == 0x1000019; }, 5s))
        << name;
  }
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%CONSOLE"), 0x1000015u);
  char text[256] = "";
  MyRegGetVal(0, "VOLMORAHOST%SERVICES%CONSOLE", text, sizeof text, 0);
  EXPECT_EQ(std::string(text), "Консоль управления (TELNET:" + std::to_string(ports.console) + ")");
  EXPECT_TRUE(WaitForListener(ports.console));
  // The file must name the very process the test started, so a host that forked itself into the
  // background would fail here.
  EXPECT_EQ(ReadFile(home.File("run/VolmoraHost.pid")), std::to_string(host.child.Pid()) + "\n");

  // A client of the client-request server is shut down by the stop.
  int client = ConnectTcp(ports.client);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_EQ(ReceiveFor(client, 15s, 1), "");  // end of stream, no data
  char byte;
  // An empty result above could also mean that the time ran out. Here recv returns 0 only if the
  // host closed the connection; on an open, silent one it would return -1.
  EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0);
  close(client);

  int status = -1;
  ASSERT_TRUE(Stopped(host, &status));
  EXPECT_EQ(status, 0) << host.child.Err();
  // Read again, because the text held so far dates from before the stop.
  log = OperatorLog(home);
  EXPECT_TRUE(Contains(log, "[7] @1 start SHUTDOWN")) << log;
  EXPECT_TRUE(Contains(log, "TerminateProg(0,0)"));
  EXPECT_TRUE(Contains(log, "TerminateProg(0,1)"));
  std::string stop = StopLog(home);
  EXPECT_TRUE(Contains(stop, "VolmoraService start shutdown")) << stop;
  EXPECT_TRUE(Contains(stop, "VolmoraService shutdown!"));
  EXPECT_TRUE(Contains(stop, "==== M e m C h k : end."));
  EXPECT_FALSE(Contains(stop, "не завершена"));  // every task ended
  // The pid file stays; the lock is free again.
  EXPECT_TRUE(std::filesystem::exists(home.File("run/VolmoraHost.pid")));
}

TEST(HostLifecycle, ASecondInstanceEndsWith170AndLeavesThePidFile) {
  TempHome home;
  WriteTestSettings(home.Path());
  RunningHost first(home.Path());
  ASSERT_TRUE(first.InMainLoop());
  std::string pid_file = home.File("run/VolmoraHost.pid");
  struct stat before {};
  ASSERT_EQ(stat(pid_file.c_str(), &before), 0);
  std::string pid_text = ReadFile(pid_file);

  // INVOCATION_ID makes the second host believe that the service manager started it; without it
  // the program would give up with 107 before it came to the lock.
  RunResult second = RunProgram({HostProgram()}, {{"INVOCATION_ID", "test"}, {"VOLMORA_HOME", home.Path()}});
  EXPECT_EQ(second.status, 170) << second.err;
  struct stat after {};
  ASSERT_EQ(stat(pid_file.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(pid_file), pid_text);
  // Equal text alone would not reveal a file rewritten with the same pid, so the modification time
  // must match as well, down to the nanosecond.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::string log = OperatorLog(home);
  EXPECT_TRUE(Contains(log, "Служба не м.б. запущена, т.к. обнаружен активный экземляр VolmoraHost/VolmoraService"));
  // Both instances write to the same log because they share the home folder, so a count of 1
  // belongs to the first.
  EXPECT_EQ(Count(log, "VolmoraService START"), 1u);  // the second started nothing

  ASSERT_TRUE(first.child.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(Stopped(first, &status));
  EXPECT_EQ(status, 0);
}

TEST(HostLifecycle, PostedMessagesReachTheServicesOrTheLog) {
  TempHome home;
  WriteTestSettings(home.Path());
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop());
  ASSERT_EQ(PostHostMessage("TXT=ACTION2HOST=1"), 1);
  // PRN=1 asks for printing too, so this one message must leave two log lines: one to the host and
  // one to print.
  ASSERT_EQ(PostHostMessage("GRP=3 PRN=1 SOUR=Tester TXT=\"Meter 5 is silent\""), 1);
  ASSERT_EQ(PostHostMessage("TM=1000 GRP=1"), 1);
  // Waits for the message posted last; the checks below count on the earlier ones having been
  // logged by then.
  EXPECT_TRUE(WaitFor([&] { return Contains(OperatorLog(home), "Unknown message"); }, 5s));
  std::string log = OperatorLog(home);
  EXPECT_TRUE(Contains(log, "Message to the host from Tester (GRP=3 TM=")) << log;
  EXPECT_TRUE(Contains(log, "): Meter 5 is silent"));
  EXPECT_TRUE(Contains(log, "Message to print from Tester (TM="));
  EXPECT_TRUE(Contains(log, "Message to the host from VolmoraHost (GRP=1 TM=1000): Unknown message"));
  EXPECT_FALSE(Contains(log, "ACTION2HOST"));  // a reload is no alarm message

  // The tray's Refresh (SIGHUP) reloads the core's cache: its notice reaches every program, and
  // the message that follows it makes the host's services reload.
  uint64_t seq = core::LastNotice();
  // The notice position has to be taken before the signal, otherwise a quick host could give its
  // notice before the test starts looking.
  ASSERT_TRUE(host.child.Signal(SIGHUP));
  EXPECT_TRUE(WaitFor([&] {
    std::vector<std::pair<int, int>> notices;
    core::ReadNotices(&seq, &notices);
    for (const auto& [code, pid] : notices) {
      // Notices of other programs arrive here too, so the pid must match as well as the code.
      if (code == 0 && pid == host.child.Pid()) return true;
    }
    return false;
  }, 5s));
  // The reload shows only in the stop log, which cannot be polled here, so the test allows five
  // passes of the loop before it stops the host.
  std::this_thread::sleep_for(1s);  // the main loop takes the message within one 200 ms pass
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(Stopped(host, &status));
  EXPECT_EQ(status, 0);
  std::string stop = StopLog(home);
  // ACTION2HOST=1 comes from the message posted at the start of the test, ACTION2HOST=0 further
  // down from the SIGHUP. The 14 names follow the order of the start list, with CONSOLE between
  // WEB2 and IEC.
  EXPECT_TRUE(Contains(stop, "AlarmMess_CB(ACTION2HOST=1): reload of 14 services: ALARM DISP PRINTER "
                             "WEB2 CONSOLE IEC IEC#2 IECSRV1 VMODEM AIN EPQS IPT GATE UPPD"))
      << stop;
  EXPECT_TRUE(Contains(stop, "mainDialog(): Refresh"));
  EXPECT_TRUE(Contains(stop, "AlarmMess_CB(ACTION2HOST=0): reload of 14 services"));
}

TEST(HostLifecycle, RestartSignalStopsWithTheRestartCode) {
  TempHome home;
  WriteTestSettings(home.Path());
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop());
  ASSERT_TRUE(host.child.Signal(SIGUSR2));  // KX_RESTART
  int status = -1;
  ASSERT_TRUE(Stopped(host, &status));
  // The exit code is what tells a restart from a plain stop, which ends with 0.
  EXPECT_EQ(status, 75);
  std::string log = OperatorLog(home);
  EXPECT_TRUE(Contains(log, "@1WndProc(KX_RESTART)"));
  EXPECT_TRUE(Contains(log, "VolmoraHost RESTART (HostState=8)"));
  EXPECT_TRUE(Contains(log, "@1 start SHUTDOWN"));
}

TEST(HostLifecycle, ShutdownSignalStopsLikeAServiceStop) {
  TempHome home;
  // A data folder written with back-slashes: the host turns them into '/'.
  WriteTestSettings(home.Path(), "DataPath=sz:" + home.Path() + "\\\\data\n");
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop());
  ASSERT_TRUE(host.child.Signal(SIGQUIT));  // KX_SHUTDOWN
  int status = -1;
  ASSERT_TRUE(Stopped(host, &status));
  EXPECT_EQ(status, 0);
  // DataPath moves the logs to data/Logs, so the helpers that read Logs under the home folder
  // cannot be used. Finding the file here also shows that the back-slashes were converted.
  std::string log = ReadFile(home.File("data/Logs/volmora.log"));
  EXPECT_TRUE(Contains(log, "@1WndProc(KX_SHUTDOWN)")) << log;
  EXPECT_TRUE(Contains(log, "@1 start SHUTDOWN"));
  std::string stop;
  for (const auto& e : std::filesystem::directory_iterator(home.File("data/Logs"))) {
    if (e.path().filename().string().rfind("VolmoraHost_stop_", 0) == 0) stop = ReadFile(e.path().string());
  }
  EXPECT_TRUE(Contains(stop, "VolmoraService shutdown!"));
}

TEST(HostLifecycle, AStopDuringTheStartUpIsNotLost) {
  TempHome home;
  WriteTestSettings(home.Path());
  RunningHost host(home.Path());
  // Ready() comes earlier than InMainLoop(), which the other tests wait for; waiting for the main
  // loop would miss the start-up this test wants to interrupt.
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(host.child.Signal(SIGTERM));  // while the host waits for the core's tick
  int status = -1;
  ASSERT_TRUE(Stopped(host, &status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Contains(StopLog(home), "не завершена"));
}

// A listener that holds a port, as another program would.
int HoldPort(int port) {
  // Close-on-exec keeps the host, started later as a child, from inheriting the socket. With an
  // inherited copy the port would stay taken after the test closes its own. The caller owns the
  // returned descriptor.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

TEST(HostLifecycle, APortThatIsTakenIsLoggedOnceAndTriedAgainSlowly) {
  TempHome home;
  HostPorts ports = WriteTestSettings(home.Path());
  // Both ports must be held before the host starts, or its first attempt would succeed.
  int console = HoldPort(ports.console);
  int client = HoldPort(ports.client);
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop());
  std::this_thread::sleep_for(12s);  // the console tried twice, the client-request server six times
  std::string log = OperatorLog(home);
  // A count of 1 means something only because several attempts were made during the sleep: the
  // repeats must stay silent.
  EXPECT_EQ(Count(log, "CONSOLE service: TCP port " + std::to_string(ports.console) + " cannot be opened"), 1u)
      << log;
  EXPECT_EQ(Count(log, "the client-request server cannot listen on TCP:" + std::to_string(ports.client)), 1u);
  close(console);
  close(client);
  // The limit is longer than the sleep above, in which the console tried twice, so at least one
  // new attempt falls within it.
  EXPECT_TRUE(WaitFor([&] { return Contains(OperatorLog(home), "CONSOLE service: listening on TCP port"); }, 15s));
  EXPECT_TRUE(WaitForListener(ports.console));
  EXPECT_TRUE(WaitForListener(ports.client));
  EXPECT_TRUE(Contains(OperatorLog(home), "the client-request server listens on TCP:"));
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  int status = -1;
  ASSERT_TRUE(Stopped(host, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
