// Service 1107 started as its row and read as a meter: by the system's own IEC 62056-21 driver in
// a device session (over TCP on the Moxa link, and over a socat pseudo-terminal pair), and by the
// python reader written from the standard (split sign-ons, parity bits, several readouts on one
// connection, a reconnection); the time limit of a connection on a moved task clock; its status
// values; the settings and readout-file errors that stop it. On both database engines (the device
// sessions keep their readings there).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/time/timemod.h"
#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/comm/tests/comm_fixture.h"
#include "platform/core/drivers/tests/driver_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;
using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace vcore::drv;
using comm_test::SocatPair;
using dbtest::MapAsCom;

// True once something listens on the loopback TCP port (seen in /proc, without connecting: a
// connection would be the emulator's one data peer).
bool Listening(int port) {
  std::ifstream f("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(f, line)) {
    // "  0: 0100007F:1F90 00000000:0000 0A ..." - local address, remote address, state.
    size_t local = line.find(':', line.find(':') + 1);
    if (local == std::string::npos || line.compare(local, 5, want) != 0) continue;
    if (line.compare(local + 20, 2, "0A") == 0) return true;
  }
  return false;
}

// The bytes of one readout: STX, the lines of the readout file and the time and date lines, each
// with its LF, "!" CR LF, ETX and the BCC.
size_t ReadoutBytes() {
  std::ifstream f(IEC1107_READOUT_FILE);
  size_t n = 1 + 2 * 16 + 3 + 2;
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line[0] != '#') n += line.size() + 1;
  }
  return n;
}

// The task server's clock, moved on by the tests.
std::atomic<uint32_t> g_clock_ahead{0};
uint32_t AheadClock() { return TickCount() + g_clock_ahead.load(); }

class Service1107 : public dbtest::DriverDbTest {
 protected:
  void SetUp() override {
    DriverDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(MakeHostNodes(), 1);
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name) == "1107") DefSrvSRI[i].count = 0;
    }
    port_ = FreeTcpPort();
    control_ = FreeTcpPort();
  }

  void TearDown() override {
    TaskClock = TickCount;
    g_clock_ahead = 0;
    for (_task* t : tasks_) {
      TaskTerminate(t);
      EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 20s));
    }
    StopTaskServ();
    DriverDbTest::TearDown();
  }

  std::string MoxaLink() const {
    return "MOXSIM:" + std::to_string(control_) + "/TCP:" + std::to_string(port_) + "/SOCKET:*";
  }

  // The host's settings file with this profile content.
  void WriteSettings(const std::string& profile) {
    WriteFile(Home() + "/Settings/VolmoraHost.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>\n" + profile + "</volmoraxml>\n");
  }
  void WriteSection(const std::string& link) {
    WriteSettings("<profile>\n <iec104 link=\"TCP:1/SOCKET:*\"/>\n <iec1107 link=\"" + link +
                  "\">\n  <meter serial=\"123456\"><text>ТП-1</text></meter>\n  <other/>\n </iec1107>\n</profile>\n");
  }

  _task* Start(const char* name = "1107") {
    EXPECT_EQ(AddService("1107", "SERVICE=1107"), 1);
    _task* t = GetTaskByName(name);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) tasks_.push_back(t);
    return t;
  }

  static std::string Value(const std::string& path) {
    vcore::StatusValue v;
    if (vcore::StatusRead(0, path.c_str(), &v) != 1) return "(none)";
    return v.text;
  }
  static uint32_t State(const std::string& path) {
    for (const vcore::StatusEntry& e : vcore::StatusList(path.c_str())) {
      if (e.path == path) return e.state;
    }
    return 0;
  }

  RunResult Reader(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/bin/python3", IEC1107_READER, "--readout", IEC1107_READOUT_FILE,
                                     "--ident", "/LGZ5\\2_123456"};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProgram(argv, {}, 120s);
  }

  // A device of the IEC 62056-21 driver with 1.8.0, A.32.7 and the service parameters; its
  // session's result, its messages in *messages.
  int ReadWithDriver(int conn, int dev, std::string* messages) {
    AddDevice(dev, kTypeIec62056, conn, "M" + std::to_string(dev), "RESP=3000");
    AddParam(dev * 10 + 1, dev, 1, 0);
    AddParam(dev * 10 + 3, dev, 13, 0);
    AddServiceParams(dev * 10 + 5, dev);
    return ReadCurrentData(conn, dev, messages);
  }

  void ExpectTheReadings(int dev) {
    EXPECT_DOUBLE_EQ(Archive(dev * 10 + 1).at(0).second, 811.830);  // 1.8.0
    EXPECT_DOUBLE_EQ(Archive(dev * 10 + 3).at(0).second, 58.6);     // A.32.7
    EXPECT_NEAR(Archive(dev * 10 + 5).at(0).second, 0, 3);          // the clock difference
    EXPECT_EQ(Archive(dev * 10 + 7).at(0).second, kOk);
  }

  int port_ = 0, control_ = 0;
  std::vector<_task*> tasks_;
};
VOLMORA_ON_BOTH_ENGINES(Service1107);

TEST_P(Service1107, TheDriverAndTheReaderReadItOverTcp) {
  WriteSection(MoxaLink());
  _task* t = Start();
  ASSERT_TRUE(WaitFor([&] { return Listening(port_); }, 20s));
  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%1107"), "IEC1107 Simulator on '" + MoxaLink() + "'");

  AddModem(1, 'L', port_, 0, "127.0.0.1");
  AddConnection(1, 1);
  std::string messages;
  ASSERT_EQ(ReadWithDriver(1, 40, &messages), kOk) << messages;
  ExpectTheReadings(40);
  EXPECT_NE(messages.find("meter LGZ \\2_123456"), std::string::npos) << messages;

  // The driver hung up: the link is opened again for the next reading side, which reads three
  // times on one connection, with a split sign-on and parity bits.
  ASSERT_TRUE(WaitFor([&] { return Listening(port_); }, 20s));
  RunResult r = Reader({"--tcp", std::to_string(port_), "--split", "--parity", "--sessions", "3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("/LGZ5\\2_123456: 111 data sets"), std::string::npos) << r.out;
  // The counters of the last connection: three sign-ons of 5 bytes behind 11 of noise and three
  // acknowledgements in, three identifications and readouts out.
  std::string counters = "in:66 out:" + std::to_string(3 * (16 + ReadoutBytes()));
  EXPECT_TRUE(WaitFor([&] { return Value("VOLMORAHOST%SERVICES%1107%Counters") == counters; }, 10s))
      << Value("VOLMORAHOST%SERVICES%1107%Counters") << " " << counters;
  std::string console;
  uint64_t from = 0;
  if (t->console != nullptr) console = t->console->Read(&from);
  EXPECT_NE(console.find("data  OnCONNECT()"), std::string::npos) << console;
  EXPECT_NE(console.find("data  OnDISCONNECT()"), std::string::npos) << console;
}

TEST_P(Service1107, AConnectionIsClosedFiveMinutesAfterItWasMadeAndTheLinkOpenedAgain) {
  TaskClock = AheadClock;
  WriteSection(MoxaLink());
  Start();
  ASSERT_TRUE(WaitFor([&] { return Listening(port_); }, 20s));
  int fd = ConnectTcp(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "/?!\r\n"));
  EXPECT_EQ(ReceiveFor(fd, 10s, 16), "/LGZ5\\2_123456\r\n");
  // Requests do not keep it open: 299 s after the connection it still answers, past 300 s it is
  // closed.
  g_clock_ahead = 299 * 1000;
  ASSERT_TRUE(SendAll(fd, "\x06" "050\r\n"));
  EXPECT_EQ(ReceiveFor(fd, 10s, 1).substr(0, 1), "\x02");
  g_clock_ahead = 301 * 1000;
  char byte;
  EXPECT_TRUE(WaitFor([&] { return recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }, 10s));
  close(fd);
  ASSERT_TRUE(WaitFor([&] { return Listening(port_); }, 20s));
  RunResult r = Reader({"--tcp", std::to_string(port_)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_P(Service1107, TheDriverReadsItOverASerialLine) {
  SocatPair cable;
  MapAsCom(cable.Near(), 21);
  MapAsCom(cable.Far(), 22);
  WriteSection("ASYNC/COM:21/SPEED:9600");
  Start();
  AddModem(2, 'N', 22, 300, "");
  AddConnection(2, 2);
  std::string messages;
  // The service waits 4 s before it opens its line; the driver asks again until it answers.
  ASSERT_TRUE(WaitFor([&] { return Value("VOLMORAHOST%SERVICES%1107%Counters") != "(none)"; }, 20s));
  ASSERT_EQ(ReadWithDriver(2, 41, &messages), kOk) << messages;
  ExpectTheReadings(41);
}

TEST_P(Service1107, TheReaderReadsItOverASerialLineWithParityBits) {
  SocatPair cable;
  MapAsCom(cable.Near(), 23);
  WriteSection("ASYNC/COM:23/SPEED:9600");
  Start();
  ASSERT_TRUE(WaitFor([&] { return Value("VOLMORAHOST%SERVICES%1107%Counters") != "(none)"; }, 20s));
  RunResult r = Reader({"--tty", cable.Far(), "--parity", "--split", "--sessions", "2", "--address", "123456"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Two sign-ons of 11 bytes behind 11 of noise and two acknowledgements of 6; two
  // identifications of 15 bytes and two readouts.
  std::string counters = "in:56 out:" + std::to_string(2 * (16 + ReadoutBytes()));
  EXPECT_TRUE(WaitFor([&] { return Value("VOLMORAHOST%SERVICES%1107%Counters") == counters; }, 10s))
      << Value("VOLMORAHOST%SERVICES%1107%Counters") << " " << counters;
}

TEST_P(Service1107, SettingsFaultsStopTheServiceWithTheirText) {
  struct Case {
    std::string profile;  // content of the settings file's root
    std::string readout;  // the installation's readout file; none when empty
    std::string error;    // after "<file> : "
  };
  const Case cases[] = {
      {"", "", "section 'profile' absent"},
      {"<profile><iec104/></profile>", "", "section 'iec1107' absent"},
      {"<profile><iec1107><meter serial=\"1\"/><meter/></iec1107></profile>", "",
       "iec1107.meter: property 'serial' absent"},
      {"<profile><iec1107/></profile>", "F.F(0)\nno value\n", "line 2: not an address followed by \"(value)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WriteSettings(c.profile);
    std::string readout_file = Home() + "/Settings/iec1107_readout.txt";
    std::remove(readout_file.c_str());
    if (!c.readout.empty()) WriteFile(readout_file, c.readout);
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name) == "1107") DefSrvSRI[i].count = 0;
    }
    _task* t = Start();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 20s));
    std::string file = c.readout.empty() ? Home() + "/Settings/VolmoraHost.xml" : readout_file;
    EXPECT_EQ(Value("VOLMORAHOST%SERVICES%1107%ERROR"), "Сервис НЕ ЗАПУЩЕН: " + file + " : " + c.error);
    EXPECT_EQ(State("VOLMORAHOST%SERVICES%1107"), 0x1000019u);
    EXPECT_EQ(Value("VOLMORAHOST%SERVICES%1107"), "IEC1107 Simulator on 'MOXSIM:967/TCP:951/SOCKET:*'");
    StopTaskServ();
    tasks_.clear();
  }
}

}  // namespace
