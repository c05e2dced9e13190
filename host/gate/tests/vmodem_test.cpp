// The NPort emulator started as its service row against real peers: chat (ppp) as an AT client
// through a socat pseudo-terminal, plain TCP clients, a python Real COM driver, the python fake
// Hayes modem and a socat pseudo-terminal pair as the installation's modems and lines; mode 2
// against a modem that the remote access manager has lent to a dial-in unit. The configuration
// tables are those of the embedded database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "host/gate/nport.h"
#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/comm/tests/comm_fixture.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"

using namespace vcommon;

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using comm_test::FakeModem;
using comm_test::SocatPair;
using dbtest::DbTest;
using testing_support::ChildProcess;
using testing_support::ConnectTcp;
using testing_support::FreeTcpPort;
using testing_support::ReceiveFor;
using testing_support::SendAll;
using testing_support::WaitFor;

bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// An emulated port number n whose ports 949+n, 965+n and 4000+n are free and reserved for this
// program: another test program's server cannot take the data or control port before the
// emulator listens on it.
int FreeNPort() {
  for (;;) {
    int n = FreeTcpPort() - 4000;
    if (n > 0 && 965 + n <= 65535 && testing_support::TakeTcpPort(949 + n) &&
        testing_support::TakeTcpPort(965 + n)) {
      return n;
    }
  }
}

// Reads from the client until `text` came (or the limit passed); returns everything read.
std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds limit = 10s) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::string more = ReceiveFor(fd, 200ms, 1, 4096);
    got += more;
  }
  return got;
}

class VModem : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(MakeHostNodes(), 1);
    n_ = FreeNPort();
    cnf_ = Open("VolmoraCNF");
    RefreshCash(0);
  }
  void TearDown() override {
    if (HasFailure() && task_ != nullptr && task_->console != nullptr) {
      uint64_t at = 0;
      std::cerr << "console:\n" << task_->console->Read(&at) << "\nlog:\n" << OperatorLog();
    }
    if (task_ != nullptr) {
      TaskTerminate(task_);
      EXPECT_TRUE(WaitFor([&] { return task_->state == kTaskEnded; }, 10s));
    }
    StopTaskServ();
    DbTest::TearDown();
  }

  static void Setting(const char* name, const std::string& value) {
    ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, name, vos::RegValue::Text(value)));
  }
  static void MapCom(int n, const std::string& device) {
    ASSERT_TRUE(vos::InstallationKeyStore().Set("SOFTWARE\\Volmora\\Ports", "COM" + std::to_string(n),
                                                vos::RegValue::Text(device)));
  }

  // The null modem ModId 2 on COM4, the near end of `cable`; returns the far end.
  int NullModem(SocatPair& cable) {
    MapCom(4, cable.Near());
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed) VALUES (2,'Cable','N',4,9600)");
    return cable.OpenFar();
  }

  // The modems of the dialogue tests: five virtual numbers.
  //   0  AT modem on COM3 (the fake modem), phone 5551234, device S10 with secrets
  //   1  null modem on COM4 (a socat line), device S12
  //   2  TCP/IP modem, 3  modem pool
  //   4  the AT modem again for a second connection, phone 5559999, device S11
  void ConfigureModems(const std::string& modem_line, const std::string& null_line) {
    MapCom(3, modem_line);
    MapCom(4, null_line);
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed,InitStr) VALUES (1,'Dial','M',3,9600,'ATE0V1')");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed) VALUES (2,'Cable','N',4,9600)");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,InitStr) VALUES (3,'Lan','L',4001,'127.0.0.1')");
    Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,InitStr) VALUES (4,'Pool','P','@1,2')");
    Exec(cnf_, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (100,'A',1,'ADDR=17 PASSWORD=topsecret')");
    Exec(cnf_, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (101,'B',1,'ADDR=18')");
    Exec(cnf_, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (102,'C',2,'ADDR=19')");
    Exec(cnf_, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
               "VALUES (10,'Meter A','S10',7,100,'PHB=5551234 PWD=meterpass')");
    Exec(cnf_, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) "
               "VALUES (11,'Meter B','S11',7,101,'PHB=5559999')");
    Exec(cnf_, "INSERT INTO TB_Devices (DevId,Name,SerialNumb,Type,ConnId,ConnStr) VALUES (12,'Cable','S12',4,102,'')");
  }

  void Start(const std::string& keys) {
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (std::string(DefSrvSRI[i].name) == "VMODEM") DefSrvSRI[i].count = 0;
    }
    ASSERT_EQ(AddService("VMODEM", ("SERVICE=VMODEM " + keys).c_str()), 1);
    task_ = GetTaskByName("VMODEM");
    ASSERT_NE(task_, nullptr);
  }
  static std::string Value(const char* name) {
    vcore::StatusValue v;
    vcore::StatusRead(0, (std::string("VOLMORAHOST%TASKS%VMODEM") + (*name ? "%" : "") + name).c_str(), &v);
    return v.text;
  }
  bool WaitState(const std::string& state, std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return Value("STATE") == state; }, limit);
  }
  std::string OperatorLog() { return testing_support::ReadFile(Home() + "/Logs/volmora.log"); }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return OperatorLog().find(text) != std::string::npos; }, limit);
  }
  // A client that the emulator serves (echo off): a connection made while it was still closing
  // the last one may be dropped, so one is made until one answers.
  int AnsweredClient(int port) {
    auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      int fd = ConnectTcp(port);
      if (fd >= 0 && SendAll(fd, "ATE0\r") && ReadUntil(fd, "OK\r\n", 2s).find("OK\r\n") != std::string::npos) {
        return fd;
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the emulator does not answer on port " << port;
    return -1;
  }
  int DataPort() const { return 949 + n_; }
  int ControlPort() const { return 965 + n_; }
  // A client on the data port once the emulator listens.
  int Client(int port) {
    EXPECT_TRUE(WaitState("DISCONNECTED"));
    int fd = ConnectTcp(port);
    EXPECT_GE(fd, 0);
    return fd;
  }

  int n_ = 0;
  int cnf_ = 0;
  _task* task_ = nullptr;
};

class VModemOnSQLite : public VModem {};
INSTANTIATE_TEST_SUITE_P(Embedded, VModemOnSQLite, testing::Values(dbtest::Engine::kSQLite));

std::string ChatPath() {
  for (const char* p : {"/usr/sbin/chat", "/sbin/chat", "/usr/bin/chat"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  ADD_FAILURE() << "chat is not installed (package ppp, scripts/install-deps.sh)";
  return "/usr/sbin/chat";
}

TEST_P(VModemOnSQLite, ChatListsTheNumbersWithMaskedSecretsAndDialsBeyondThem) {
  FakeModem modem;
  SocatPair cable;
  ConfigureModems(modem.Line(), cable.Near());
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  ASSERT_TRUE(WaitState("DISCONNECTED"));
  EXPECT_EQ(Value(""), "NPort." + std::to_string(n_) + " RealCOM+ATModem " + std::to_string(DataPort()) + " " +
                           std::to_string(ControlPort()));

  std::string script = Home() + "/dial.chat";
  testing_support::WriteFile(script,
                             "ABORT ERROR\n"
                             "'' AT\n"
                             "OK ATI1\n"
                             "'Virtual numbers' ''\n"
                             "OK atd7\n"
                             "'NO DIALTONE' ''\n");
  // chat talks on a pseudo-terminal that socat relays to the emulated port.
  testing_support::RunResult r = testing_support::RunProgram(
      {"/usr/bin/socat", "EXEC:" + ChatPath() + " -s -v -t 5 -f " + script + ",pty,raw,echo=0",
       "TCP:127.0.0.1:" + std::to_string(DataPort())},
      {}, 30s);
  EXPECT_EQ(r.status, 0) << r.err;
  // chat's log of what it received.
  for (const char* line : {"***0000  ID=001 ATMODEM   PHB=5551234 COM3 SPEED=9600",
                           "***0001  ID=002 NULLMODEM COM4 SPEED=9600", "***0002  ID=003 TCPIP     127.0.0.1:4001",
                           "***0003  ID=004 POLL      @1,2", "***0004  ID=001 ATMODEM   PHB=5559999 COM3 SPEED=9600",
                           "S10 ADDR=17 PASSWORD=*** PWD=***", "S11 ADDR=18", "S12 ADDR=19"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("topsecret"), std::string::npos);
  EXPECT_EQ(r.err.find("meterpass"), std::string::npos);
  EXPECT_EQ(modem.Log().find("ATD"), std::string::npos);  // nothing was dialled
}

TEST_P(VModemOnSQLite, ADialConnectsThroughTheModemAndOnlyAGuardedEscapeLeavesData) {
  FakeModem modem;
  SocatPair cable;
  ConfigureModems(modem.Line(), cable.Near());
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  int c = Client(DataPort());
  ASSERT_TRUE(SendAll(c, "ATE0\r"));
  EXPECT_EQ(ReadUntil(c, "OK\r\n"), "ATE0\r\r\nOK\r\n");  // echoed while echo was still on
  ASSERT_TRUE(SendAll(c, "ATD0\r"));
  EXPECT_EQ(ReadUntil(c, "CONNECT\r\n", 15s), "\r\nCONNECT\r\n");
  EXPECT_TRUE(modem.WaitLog("ATDT5551234"));
  ASSERT_TRUE(WaitState("OPENED"));

  ASSERT_TRUE(SendAll(c, "hello"));
  EXPECT_EQ(ReadUntil(c, "hello"), "hello");  // the far side loops back
  ASSERT_TRUE(SendAll(c, "a+++b"));           // pluses inside data are data
  EXPECT_EQ(ReadUntil(c, "a+++b"), "a+++b");
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(SendAll(c, "+++"));
  std::this_thread::sleep_for(1600ms);
  ASSERT_TRUE(SendAll(c, "ATI\r"));
  EXPECT_EQ(ReadUntil(c, "OK\r\n"), "\r\nVolmoraHost virtual modem\r\n\r\nOK\r\n");
  EXPECT_EQ(modem.Log().find("ESCAPE"), std::string::npos);  // the pluses stayed here

  ::close(c);
  EXPECT_TRUE(modem.WaitLog("HUNG UP", 15s)) << modem.Log();
  EXPECT_TRUE(WaitState("DISCONNECTED", 15s));
  EXPECT_NE(Value("Counters"), "");
}

TEST_P(VModemOnSQLite, AFailedDialAnswersErrorAndTheEmulatorGoesOn) {
  FakeModem modem({"--nocarrier", "5559999"});
  SocatPair cable;
  ConfigureModems(modem.Line(), cable.Near());
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  int c = Client(DataPort());
  ASSERT_TRUE(SendAll(c, "ATE0\rATD4\r"));
  EXPECT_NE(ReadUntil(c, "ERROR\r\n", 15s).find("\r\nERROR\r\n"), std::string::npos);
  ::close(c);
  // The failed port is hung up with the client, and the emulator listens again.
  c = AnsweredClient(DataPort());
  ASSERT_TRUE(SendAll(c, "ATD4\r"));
  EXPECT_NE(ReadUntil(c, "ERROR\r\n", 15s).find("\r\nERROR\r\n"), std::string::npos);
  // Dialling again after a failed dial opens the port anew.
  ASSERT_TRUE(SendAll(c, "ATD0\r"));
  EXPECT_NE(ReadUntil(c, "CONNECT\r\n", 15s).find("\r\nCONNECT\r\n"), std::string::npos);
  ::close(c);
}

// A configuration database that cannot be read at start leaves the emulator running without
// numbers; the next client after the database is back finds them.
TEST_P(VModemOnSQLite, NumbersTheStartCouldNotReadAreReadForTheNextClient) {
  FakeModem modem;
  SocatPair cable;
  ConfigureModems(modem.Line(), cable.Near());
  Setting("Connection.VolmoraCNF", dbtest::SQLiteConnection(Home() + "/no/such/folder/cnf.db"));
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  ASSERT_TRUE(WaitLog("VOLMORACNF: "));
  ASSERT_TRUE(WaitState("DISCONNECTED"));
  ASSERT_TRUE(vos::InstallationKeyStore().DeleteValue(vcore::kSettingsKey, "Connection.VolmoraCNF"));

  int c = AnsweredClient(DataPort());
  ASSERT_GE(c, 0);
  ASSERT_TRUE(SendAll(c, "ATI1\r"));
  std::string listing = ReadUntil(c, "OK\r\n");
  EXPECT_NE(listing.find("***0000  ID=001 ATMODEM   PHB=5551234 COM3 SPEED=9600"), std::string::npos) << listing;
  ::close(c);
}

TEST_P(VModemOnSQLite, CommandLinesAreEchoedCleanedAndBounded) {
  FakeModem modem;
  SocatPair cable;
  ConfigureModems(modem.Line(), cable.Near());
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  int c = Client(DataPort());
  ASSERT_TRUE(SendAll(c, "xxAT"));
  EXPECT_EQ(ReadUntil(c, "xxAT"), "xxAT");  // echo on; no end of line: no answer yet
  EXPECT_EQ(ReceiveFor(c, 500ms), "");
  ASSERT_TRUE(SendAll(c, "\r"));
  EXPECT_EQ(ReadUntil(c, "OK\r\n"), "\r\r\nOK\r\n");
  ASSERT_TRUE(SendAll(c, "ate0\r"));
  ReadUntil(c, "OK\r\n");
  ASSERT_TRUE(SendAll(c, "atd7\r"));
  EXPECT_EQ(ReadUntil(c, "NO DIALTONE\r\n"), "\r\nNO DIALTONE\r\n");

  // A command longer than the buffer without an end of line is dropped; the next one works.
  ASSERT_TRUE(SendAll(c, "AT" + std::string(600, 'x')));
  ASSERT_TRUE(WaitLog("AT command line longer than 512 bytes without an end of line"));
  ASSERT_TRUE(SendAll(c, "\rAT\r"));
  EXPECT_NE(ReadUntil(c, "OK\r\n").find("\r\nOK\r\n"), std::string::npos);
  ::close(c);
}

TEST_P(VModemOnSQLite, ANullModemNumberConnectsAtOnce) {
  FakeModem modem;
  SocatPair cable;
  int far = cable.OpenFar();
  ConfigureModems(modem.Line(), cable.Near());
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  int c = Client(DataPort());
  ASSERT_TRUE(SendAll(c, "ATE0\rATD1\r"));
  EXPECT_NE(ReadUntil(c, "CONNECT\r\n").find("\r\nCONNECT\r\n"), std::string::npos);
  ASSERT_TRUE(SendAll(c, "to the line"));
  EXPECT_EQ(comm_test::ReadFor(far, 11), "to the line");
  comm_test::WriteAllFd(far, "to the client");
  EXPECT_EQ(ReadUntil(c, "to the client"), "to the client");
  ::close(c);
}

TEST_P(VModemOnSQLite, AQuietClientIsDroppedAfterTheIdleTime) {
  Setting("VMODEM.IdleTimeout", "2");
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  int c = Client(DataPort());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveFor(c, 10s), "");  // ends when the emulator closes the connection
  auto held = std::chrono::steady_clock::now() - start;
  EXPECT_GE(held, 1900ms);
  EXPECT_LT(held, 4s);
  EXPECT_TRUE(WaitLog("РАССОЕДИНЕНИЕ по тайм-ауту Dat-порта"));
  ::close(c);
}

TEST_P(VModemOnSQLite, ABusyClientIsDroppedAtTheConnectionLimit) {
  Setting("VMODEM.IdleTimeout", "2");
  Setting("VMODEM.ConnectLimit", "3");
  Start("PORT=" + std::to_string(n_) + " MODE=3");
  int c = Client(DataPort());
  auto start = std::chrono::steady_clock::now();
  bool open = true;
  while (open && std::chrono::steady_clock::now() - start < 10s) {
    open = SendAll(c, "AT\r") && ReceiveFor(c, 500ms, 1).size() > 0;
    std::this_thread::sleep_for(300ms);
  }
  auto held = std::chrono::steady_clock::now() - start;
  EXPECT_GE(held, 2500ms);
  EXPECT_LT(held, 5s);
  EXPECT_TRUE(WaitLog("РАССОЕДИНЕНИЕ по лимиту Dat-порта"));
  EXPECT_EQ(OperatorLog().find("по тайм-ауту"), std::string::npos);
  ::close(c);
}

TEST_P(VModemOnSQLite, TcpServerModeOpensItsModemForEachClient) {
  SocatPair cable;
  int far = NullModem(cable);
  Start("PORT=" + std::to_string(n_) + " MODE=1 MODEM=2");
  int c = Client(4000 + n_);
  EXPECT_EQ(Value(""), "NPort." + std::to_string(n_) + " TCP_Srv " + std::to_string(4000 + n_));
  ASSERT_TRUE(WaitState("OPENED"));
  ASSERT_TRUE(SendAll(c, "AT\r"));  // no modem here: bytes are data
  EXPECT_EQ(comm_test::ReadFor(far, 3), "AT\r");
  comm_test::WriteAllFd(far, "back");
  EXPECT_EQ(ReadUntil(c, "back"), "back");
  EXPECT_TRUE(WaitFor([&] { return Value("Counters") == "in:3 out:4"; }, 5s)) << Value("Counters");
  ::close(c);
  ASSERT_TRUE(WaitState("DISCONNECTED"));
  int again = Client(4000 + n_);
  EXPECT_TRUE(WaitState("OPENED"));
  ::close(again);
  // Each change of state is an emulator's line: level 1, as the operator log's legend has it.
  const std::string tag = "[NPort#" + std::to_string(n_) + "] ";
  EXPECT_TRUE(WaitLog("[1] " + tag + "OPENED"));
  EXPECT_TRUE(WaitLog("[1] " + tag + "DISCONNECTED")) << OperatorLog();
  EXPECT_EQ(OperatorLog().find(" [0] " + tag), std::string::npos) << OperatorLog();
}

TEST_P(VModemOnSQLite, AModemThatCannotOpenDisconnectsTheClient) {
  Start("PORT=" + std::to_string(n_) + " MODE=1 MODEM=99");
  int c = Client(4000 + n_);
  EXPECT_EQ(ReceiveFor(c, 10s), "");
  EXPECT_TRUE(WaitLog("[1] [NPort#" + std::to_string(n_) + "] РАССОЕДИНЕНИЕ по ошибке открытия порта Вольмора"));
  ::close(c);
}

TEST_P(VModemOnSQLite, RealComDriverSetsTheLineThroughTheControlPort) {
  SocatPair cable;
  int far = NullModem(cable);
  Start("PORT=" + std::to_string(n_) + " MODE=2 MODEM=2");
  ASSERT_TRUE(WaitState("DISCONNECTED"));
  EXPECT_EQ(Value(""), "NPort." + std::to_string(n_) + " RealCOM " + std::to_string(DataPort()) + " " +
                           std::to_string(ControlPort()));
  ChildProcess driver({"/usr/bin/python3", std::string(VOLMORA_GATE_TEST_DIR) + "/nport_client.py", "--data",
                       std::to_string(DataPort()), "--control", std::to_string(ControlPort()), "--send", "ping",
                       "--expect", "4"});
  EXPECT_EQ(comm_test::ReadFor(far, 4, 15s), "ping") << driver.Err();
  EXPECT_NE(driver.Out().find("CONTROL 104f4b"), std::string::npos) << driver.Out() << driver.Err();
  EXPECT_TRUE(WaitFor([&] { return comm_test::Stty(cable.Near()).find("speed 19200 baud") != std::string::npos; }, 5s))
      << comm_test::Stty(cable.Near());
  comm_test::WriteAllFd(far, "pong");
  EXPECT_EQ(driver.Wait(15s), 0) << driver.Err();
  EXPECT_NE(driver.Out().find("GOT 706f6e67"), std::string::npos) << driver.Out();
}

TEST_P(VModemOnSQLite, ATakenPortIsLoggedOnceAndRetriedSlowly) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(4000 + n_));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // The pause is shortened and the failed tries counted: the retry is seen without the clock.
  const uint64_t saved = NPortReopenMs.exchange(100);
  const uint32_t before = NPortFailedListens;
  Start("PORT=" + std::to_string(n_) + " MODE=1 MODEM=2");
  std::string failed = "Vopen(TCP:" + std::to_string(4000 + n_) + "/SOCKET:*) -20003";
  ASSERT_TRUE(WaitLog(failed));
  EXPECT_TRUE(WaitFor([&] { return NPortFailedListens - before >= 3; }, 30s));
  std::string log = OperatorLog();
  EXPECT_EQ(log.find(failed), log.rfind(failed));  // once
  ::close(holder);
  EXPECT_TRUE(WaitFor([&] { return !PortFree(4000 + n_); }, 30s));  // listening again
  NPortReopenMs = saved;
}

// The data and driver-command ports listen on every address, or on the one the setting names.
TEST_P(VModemOnSQLite, BothPortsListenOnTheAddressOfTheSetting) {
  for (const char* address : {"", "127.0.0.1"}) {
    if (*address != '\0') {
      TaskTerminate(task_);
      ASSERT_TRUE(WaitFor([&] { return task_->state == kTaskEnded; }, 10s));
      Setting("VMODEM.Listen", address);
    }
    Start("PORT=" + std::to_string(n_) + " MODE=3");
    std::map<int, std::string> ports;
    ASSERT_TRUE(WaitFor(
        [&] {
          ports = testing_support::ListeningTcpPorts(::getpid());
          return ports.count(DataPort()) == 1 && ports.count(ControlPort()) == 1;
        },
        30s));
    const std::string shown = *address != '\0' ? address : "0.0.0.0";
    EXPECT_EQ(ports[DataPort()], shown);
    EXPECT_EQ(ports[ControlPort()], shown);
  }
}

TEST_P(VModemOnSQLite, UnknownKeysAreLoggedAndAnUnknownModeNeverListens) {
  Start("PORT=" + std::to_string(n_) + " MODE=7 SPEED=9600");
  EXPECT_TRUE(WaitLog("[NPort#" + std::to_string(n_) + "] NPortTask(): key SPEED not supported"));
  EXPECT_TRUE(WaitState("DISCONNECTED"));
  std::this_thread::sleep_for(500ms);
  for (int p : {949 + n_, 965 + n_, 4000 + n_}) EXPECT_TRUE(PortFree(p)) << p;
}

// The remote access manager lends the fake modem (virtual number 0, ModId 1) to a dial-in unit
// of the stand-in for systemctl, and marks it in use in the core's cache as it does for every
// program: mode 2 leaves it to the dial-in user unless VMODEM.ConfirmUse says otherwise.
class VModemLent : public VModem {
 protected:
  static constexpr char kUnit[] = "ppp-dialin.service";

  void SetUp() override {
    VModem::SetUp();
    units_ = Home() + "/units";
    ASSERT_EQ(::mkdir(units_.c_str(), 0700), 0);
    Setting("RRAS.Controller", VOLMORA_FAKE_SYSTEMCTL);
    Setting("RRAS.EndWait", "3");
    testing_support::WriteFile(Home() + "/Settings/VolmoraHost.xml",
                               std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><profile><rras "
                                           "service=\"") +
                                   kUnit + "\" modid=\"1\"/></profile></volmoraxml>\n");
    Unit("inactive");
  }
  void TearDown() override {
    if (rras_ != nullptr) {
      TaskTerminate(rras_);
      EXPECT_TRUE(WaitFor([&] { return rras_->state == kTaskEnded; }, 60s));
    }
    VModem::TearDown();
  }

  void Unit(const std::string& state) { testing_support::WriteFile(units_ + "/" + kUnit, state + "\n"); }
  std::string UnitState() const { return testing_support::ReadFile(units_ + "/" + kUnit); }
  static int InUse() { return CashModemInUse(CurCashGet(kCashModem, 1)); }
  // The modems of the dialogue tests, and the manager once it has lent modem 1.
  void LendTheModem(const FakeModem& modem, SocatPair& cable) {
    ConfigureModems(modem.Line(), cable.Near());
    RefreshCash(0);
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (std::string(DefSrvSRI[i].name) == "RRAS") DefSrvSRI[i].count = 0;
    }
    ASSERT_EQ(AddService("RRAS", "SERVICE=RRAS"), 1);
    rras_ = GetTaskByName("RRAS");
    ASSERT_NE(rras_, nullptr);
    // Every step of the manager runs the controller, which a loaded machine may take seconds to start.
    ASSERT_TRUE(WaitFor([&] { return UnitState() == "active\n" && InUse() == 1; }, 60s)) << UnitState();
  }
  // A client on the data port for which the emulator opens its modem: a connection made while
  // it was still closing the last one may be dropped, so one is made until the port opens.
  int OpenedClient() {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      int fd = ConnectTcp(DataPort());
      auto dropped = [fd] {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
      };
      if (fd >= 0 && WaitFor([&] { return Value("STATE") == "OPENED" || dropped(); }, 30s) && !dropped()) return fd;
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the emulator opens no modem for a client";
    return -1;
  }
  std::string Refusal(int confirm) const {
    return "[NPort#" + std::to_string(n_) + "] TB_Modems.ModId=1 занят другой программой: " +
           (confirm == 0 ? "не подключается" : "подключается") + " (VMODEM.ConfirmUse=" + std::to_string(confirm) +
           ")";
  }

  std::string units_;
  _task* rras_ = nullptr;
};

class VModemLentOnSQLite : public VModemLent {};
INSTANTIATE_TEST_SUITE_P(Embedded, VModemLentOnSQLite, testing::Values(dbtest::Engine::kSQLite));

TEST_P(VModemLentOnSQLite, ALentModemIsLeftToTheDialInUserUntilTheLendEnds) {
  FakeModem modem;
  SocatPair cable;
  Setting("VMODEM.IdleTimeout", "2");
  LendTheModem(modem, cable);
  Start("PORT=" + std::to_string(n_) + " MODE=2 MODEM=1 PHB=5551234");
  int c = Client(DataPort());
  ASSERT_TRUE(WaitLog(Refusal(0)));
  ASSERT_TRUE(SendAll(c, "ATDT0\r"));
  // The client hears nothing: its bytes wait for a port that never opens, until the idle time
  // ends the connection.
  EXPECT_EQ(ReceiveFor(c, 30s), "");
  EXPECT_TRUE(WaitLog("РАССОЕДИНЕНИЕ по тайм-ауту Dat-порта"));
  ::close(c);
  EXPECT_EQ(modem.Log().find("ATD"), std::string::npos) << modem.Log();
  EXPECT_EQ(UnitState(), "active\n");
  EXPECT_EQ(InUse(), 1);

  // The dial-in unit stops (an operator stops it): the manager gives the modem back to the core,
  // and the next client gets it.
  Unit("inactive");
  ASSERT_TRUE(WaitFor([] { return InUse() == 0; }, 60s));
  c = OpenedClient();
  ASSERT_GE(c, 0);
  EXPECT_TRUE(modem.WaitLog("ATDT5551234")) << modem.Log();
  ASSERT_TRUE(SendAll(c, "hello"));
  EXPECT_EQ(ReadUntil(c, "hello", 15s), "hello");  // the far side loops back
  std::string log = OperatorLog();
  EXPECT_EQ(log.find(Refusal(0)), log.rfind(Refusal(0)));  // once: the second client was not refused
  ::close(c);
}

TEST_P(VModemLentOnSQLite, ConfirmUseTakesALentModemBackForTheClient) {
  FakeModem modem;
  SocatPair cable;
  Setting("VMODEM.ConfirmUse", "1");
  LendTheModem(modem, cable);
  Start("PORT=" + std::to_string(n_) + " MODE=2 MODEM=1 PHB=5551234");
  int c = Client(DataPort());
  EXPECT_TRUE(WaitLog(Refusal(1)));
  // The refused open tells the manager that the core wants the modem: it stops the unit and gives
  // the modem back, and the open that waited for it goes on.
  EXPECT_TRUE(modem.WaitLog("ATDT5551234", 60s)) << modem.Log() << testing_support::ReadFile(units_ + "/calls.log");
  EXPECT_TRUE(WaitState("OPENED", 60s));
  EXPECT_EQ(UnitState(), "inactive\n");
  EXPECT_EQ(InUse(), 0);
  ASSERT_TRUE(SendAll(c, "hello"));
  EXPECT_EQ(ReadUntil(c, "hello", 15s), "hello");
  EXPECT_EQ(OperatorLog().find("РАССОЕДИНЕНИЕ по ошибке открытия порта"), std::string::npos);
  ::close(c);
}

}  // namespace
