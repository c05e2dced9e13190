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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;
using namespace host_testing;
using namespace std::chrono_literals;

namespace {

uint32_t StateOf(const std::string& path) {
  for (const vcore::StatusEntry& e : vcore::StatusList(path.c_str())) {
    if (e.path == path) return e.state;
  }
  return 0;
}

class HostLifecycle : public ::testing::Test {
 protected:
  // Writes the key store (test ports, then `more`) and starts the host; true once it runs its
  // main loop.
  bool Start(const std::string& more = "") {
    ports_ = WriteTestSettings(home_.Path(), more);
    host_ = std::make_unique<RunningHost>(home_.Path());
    return host_->InMainLoop();
  }
  // Sends the signal and waits for the end: the exit status, or -1 when the host does not end.
  int StopWith(int signo) {
    if (!host_->child.Signal(signo)) return -1;
    return host_->child.Wait(20s).value_or(-1);
  }
  // The operator log and the stop log of the data folder (the installation folder by default).
  std::string Log(const std::string& data = "") const {
    return ReadFile(home_.File(data + "Logs/volmora.log"));
  }
  std::string StopLog(const std::string& data = "") const {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(home_.File(data + "Logs"))) {
      if (e.path().filename().string().rfind("VolmoraHost_stop_", 0) == 0)
        text += ReadFile(e.path().string());
    }
    return text;
  }

  TempHome home_;
  HostPorts ports_;
  std::unique_ptr<RunningHost> host_;
};

TEST_F(HostLifecycle, StartListComesUpAndSigtermStopsWithTheStopLog) {
  ASSERT_TRUE(Start()) << host_->child.Err();
  std::string log = Log();
  EXPECT_EQ(Count(log, "VolmoraService START"), 1u) << log;
  EXPECT_FALSE(Contains(log, "is not built yet")) << log;
  // The EPQS emulator listens on the link of its settings file.
  EXPECT_TRUE(WaitForListener(ports_.epqs));
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%EPQS"), 0x1000015u);
  // Service 1107 is built but not in the start list: without its setting Start.1107 it does not run.
  EXPECT_TRUE(vcore::StatusList("VOLMORAHOST%SERVICES%1107").empty());
  EXPECT_FALSE(Contains(log, "Service 1107")) << log;
  // The AIN emulator has no settings file here: it stops and says why.
  EXPECT_TRUE(WaitFor([&] { return StateOf("VOLMORAHOST%SERVICES%AIN") == 0x1000019; }, 20s));
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%CONSOLE"), 0x1000015u);
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%DISP"), 0x1000015u);
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%ALARM"), 0x1000015u);
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%PRINTER"), 0x1000015u);
  char text[256] = "";
  MyRegGetVal(0, "VOLMORAHOST%SERVICES%CONSOLE", text, sizeof text, 0);
  EXPECT_EQ(std::string(text),
            "Консоль управления (TELNET:" + std::to_string(ports_.console) + ")");
  EXPECT_TRUE(WaitForListener(ports_.console));
  EXPECT_TRUE(WaitForListener(ports_.web));
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%WEB2"), 0x1000015u);
  EXPECT_TRUE(WaitFor([&] {
    MyRegGetVal(0, "VOLMORAHOST%SERVICES%WEB2", text, sizeof text, 0);
    return std::string(text) == "Web-контроль (http://hostname:" + std::to_string(ports_.web) + ")";
  }, 20s)) << text;
  // The IP-T server runs as its start string says.
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%IPT"), 0x1000015u);
  EXPECT_TRUE(WaitForListener(ports_.ipt));
  // So does the UPPD server.
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%UPPD"), 0x1000015u);
  EXPECT_TRUE(WaitForListener(ports_.uppd));
  EXPECT_EQ(ReadFile(home_.File("run/VolmoraHost.pid")), std::to_string(host_->child.Pid()) + "\n");

  // A client of the client-request server is shut down by the stop.
  int client = ConnectTcp(ports_.client);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(host_->child.Signal(SIGTERM));
  EXPECT_EQ(ReceiveFor(client, 15s, 1), "");  // end of stream, no data
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0);
  close(client);

  EXPECT_EQ(host_->child.Wait(20s), 0) << host_->child.Err();
  log = Log();
  // An orderly stop is no warning: the start and stop lines are level 7, as the log's legend says.
  EXPECT_TRUE(Contains(log, " [7] start SHUTDOWN\n")) << log;
  EXPECT_FALSE(Contains(log, "[warning] start SHUTDOWN")) << log;
  EXPECT_EQ(log.find("start SHUTDOWN"), log.rfind("start SHUTDOWN")) << log;  // one line for one stop
  EXPECT_FALSE(Contains(log, "TerminateProg(")) << log;  // a trace, not for the operator
  EXPECT_FALSE(Contains(log, "] @")) << log;             // no severity marker is shown
  std::string stop = StopLog();
  EXPECT_TRUE(Contains(stop, "TerminateProg(0,0)")) << stop;
  EXPECT_TRUE(Contains(stop, "TerminateProg(0,1)"));
  EXPECT_TRUE(Contains(stop, "VolmoraService start shutdown")) << stop;
  EXPECT_TRUE(Contains(stop, "VolmoraService shutdown!"));
  EXPECT_TRUE(Contains(stop, "==== M e m C h k : end."));
  EXPECT_FALSE(Contains(stop, "не завершена")) << stop;                    // every task ended
  EXPECT_FALSE(std::filesystem::exists(home_.File("run/VolmoraHost.pid")));  // removed at the end
  // The operator log's last line says the host stopped.
  ASSERT_FALSE(log.empty());
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_TRUE(Contains(last, "] VolmoraService stopped\n")) << last;
}

TEST_F(HostLifecycle, ASecondInstanceEndsWith170AndLeavesThePidFile) {
  ASSERT_TRUE(Start());
  std::string pid_file = home_.File("run/VolmoraHost.pid");
  struct stat before {};
  ASSERT_EQ(stat(pid_file.c_str(), &before), 0);
  std::string pid_text = ReadFile(pid_file);

  RunResult second =
      RunProgram({HostProgram()}, {{"INVOCATION_ID", "test"}, {"VOLMORA_HOME", home_.Path()}});
  EXPECT_EQ(second.status, 170) << second.err;
  EXPECT_TRUE(Contains(second.err, "VolmoraHost: Служба не м.б. запущена, т.к. обнаружен активный экземляр"))
      << second.err;
  struct stat after {};
  ASSERT_EQ(stat(pid_file.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(pid_file), pid_text);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::string log = Log();
  EXPECT_TRUE(Contains(
      log, "Служба не м.б. запущена, т.к. обнаружен активный экземляр VolmoraHost/VolmoraService"));
  EXPECT_EQ(Count(log, "VolmoraService START"), 1u);  // the second started nothing
  EXPECT_EQ(StopWith(SIGTERM), 0);
}

TEST_F(HostLifecycle, PostedMessagesReachTheServicesOrTheLog) {
  ASSERT_TRUE(Start());
  ASSERT_EQ(PostHostMessage("TXT=ACTION2HOST=1"), 1);
  ASSERT_EQ(PostHostMessage("GRP=3 PRN=1 SOUR=Tester TXT=\"Meter 5 is silent\""), 1);
  ASSERT_EQ(PostHostMessage("TM=1000 GRP=1"), 1);
  // Alarm messages go to the alarm manager (without a timetable file it kills them), the one
  // marked for printing to the printer as well (its port is no device here: UNPRINT.LOG).
  const std::string alarm_log = home_.File("Logs/ALARM.LOG");
  EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(alarm_log), "'VolmoraHost Unknown message'"); }, 10s))
      << ReadFile(alarm_log);
  std::string alarms = ReadFile(alarm_log);
  EXPECT_TRUE(Contains(alarms, "'Tester Meter 5 is silent'\n")) << alarms;
  EXPECT_EQ(Count(alarms, "There is no active TimeTable. Job killed"), 2u);
  EXPECT_FALSE(Contains(alarms, "ACTION2HOST"));  // a reload is no alarm message
  EXPECT_TRUE(WaitFor(
      [&] { return Contains(ReadFile(home_.File("Logs/UNPRINT.LOG")), "  ->>     Meter 5 is silent"); }, 10s));
  EXPECT_FALSE(Contains(ReadFile(home_.File("Logs/UNPRINT.LOG")), "Unknown message"));
  EXPECT_FALSE(Contains(Log(), "Message to the host from"));

  // The tray's Refresh (SIGHUP) reloads the core's cache: its notice reaches every program, and
  // the message that follows it makes the host's services reload.
  uint64_t seq = vcore::LastNotice();
  ASSERT_TRUE(host_->child.Signal(SIGHUP));
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<std::pair<int, int>> notices;
        vcore::ReadNotices(&seq, &notices);
        for (const auto& [code, pid] : notices) {
          if (code == 0 && pid == host_->child.Pid()) return true;
        }
        return false;
      },
      5s));
  std::this_thread::sleep_for(1s);  // the main loop takes the message within one 200 ms pass
  EXPECT_EQ(StopWith(SIGTERM), 0);
  std::string stop = StopLog();
  EXPECT_TRUE(Contains(stop,
                       "AlarmMess_CB(ACTION2HOST=1): reload of 14 services: ALARM DISP PRINTER "
                       "WEB2 CONSOLE IEC IEC#2 IECSRV1 VMODEM AIN EPQS IPT GATE UPPD"))
      << stop;
  EXPECT_TRUE(Contains(stop, "mainDialog(): Refresh"));
  EXPECT_TRUE(Contains(stop, "AlarmMess_CB(ACTION2HOST=0): reload of 14 services"));
}

TEST_F(HostLifecycle, RestartSignalStopsWithTheRestartCode) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(StopWith(SIGUSR2), 75);  // KX_RESTART
  std::string log = Log();
  EXPECT_TRUE(Contains(log, "WndProc(KX_RESTART)"));
  EXPECT_TRUE(Contains(log, "VolmoraHost RESTART (HostState=8)"));
  EXPECT_TRUE(Contains(log, " [7] start SHUTDOWN\n"));
}

TEST_F(HostLifecycle, ShutdownSignalStopsLikeAServiceStop) {
  // A data folder written with back-slashes: the host turns them into '/'.
  ASSERT_TRUE(Start("DataPath=sz:" + home_.Path() + "\\\\data\n"));
  EXPECT_EQ(StopWith(SIGQUIT), 0);  // KX_SHUTDOWN
  std::string log = Log("data/");
  EXPECT_TRUE(Contains(log, "WndProc(KX_SHUTDOWN)")) << log;
  EXPECT_TRUE(Contains(log, " [7] start SHUTDOWN\n"));
  EXPECT_TRUE(Contains(StopLog("data/"), "VolmoraService shutdown!"));
}

TEST_F(HostLifecycle, AStopDuringTheStartUpIsNotLost) {
  ports_ = WriteTestSettings(home_.Path());
  host_ = std::make_unique<RunningHost>(home_.Path());
  ASSERT_TRUE(host_->Ready());
  EXPECT_EQ(StopWith(SIGTERM), 0);  // while the host waits for the core's tick
  EXPECT_FALSE(Contains(StopLog(), "не завершена")) << StopLog();
}

// A listener that holds a port, as another program would.
int HoldPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  return fd;
}

TEST_F(HostLifecycle, APortThatIsTakenIsLoggedOnceAndTriedAgainSlowly) {
  ports_ = WriteTestSettings(home_.Path());
  int console = HoldPort(ports_.console);
  int client = HoldPort(ports_.client);
  host_ = std::make_unique<RunningHost>(home_.Path());
  ASSERT_TRUE(host_->InMainLoop());
  // The console's own test counts its tries while the port is held; here the port is freed once
  // the failure is told, and only a try after that can open it.
  const std::string failed =
      "CONSOLE service: TCP port " + std::to_string(ports_.console) + " cannot be opened";
  ASSERT_TRUE(WaitFor([&] { return Contains(Log(), failed); }, 30s)) << Log();
  close(console);
  close(client);
  EXPECT_TRUE(
      WaitFor([&] { return Contains(Log(), "CONSOLE service: listening on TCP port"); }, 30s));
  std::string log = Log();
  EXPECT_EQ(Count(log, failed), 1u) << log;
  EXPECT_TRUE(WaitForListener(ports_.console));
  // The IP-T server runs as its start string says.
  EXPECT_EQ(StateOf("VOLMORAHOST%SERVICES%IPT"), 0x1000015u);
  EXPECT_TRUE(WaitForListener(ports_.ipt));
  EXPECT_TRUE(WaitForListener(ports_.client));  // the client-request server tries every 2 s
  EXPECT_EQ(StopWith(SIGTERM), 0);
}

}  // namespace
