// The EPQS emulator started as its service row and read by a reading program in python
// (tests/epqs_reader.py, CRC-16/ARC from crcmod) over TCP after it set the line on the Moxa
// control port, on both database engines: the tables against the values of the archive (load
// profile, completed channels, base meter, monthly and daily values), the fixed tables, the
// identification, an unknown serial, a frame in pieces, the fourth reader that waits for a free
// place; the simulation switch with the stop that shuts the readers' sockets; and a data port
// that another program holds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "protocols/epqs/epqs.h"
#include "protocols/tests/emulator_service.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/python.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vhost;
using namespace testing_support;

namespace {

using namespace std::chrono_literals;

// Local winter time (CET, UTC+1) as a mark.
uint32_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
  return static_cast<uint32_t>(testing_support::Utc(y, mo, d, h, mi, s)) - 3600;
}

// 2026-03-12 10:15:20 CET.
const uint32_t kNow = Local(2026, 3, 12, 10, 15, 20);
uint32_t TestClock() { return kNow; }

std::string Step(const std::string& body) { return "{" + body + "}"; }

// A list of expected values: numbers, or null for a missing value.
std::string Values(const std::vector<double>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ",";
    char n[32];
    std::snprintf(n, sizeof n, "%.6g", v[i]);
    s += v[i] != v[i] ? "null" : n;
  }
  return s + "]";
}

const double X = std::nan("");  // a missing value

std::vector<double> Missing(size_t n) { return std::vector<double>(n, X); }

class EpqsService : public emulator_testing::EmulatorService {
 protected:
  EpqsService() : EmulatorService("EPQS", &vepqs::Clock, TestClock, EPQS_READER) {}

  void WriteSettings(const std::string& attrs, const std::string& meters) {
    WriteFile(Home() + "/Settings/roriru.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><profile>\n<roriru" +
                                                   attrs + ">\n" + meters + "</roriru>\n</profile></volmoraxml>\n");
  }

  void FillDatabases() {
    int cnf = Open("VolmoraCNF");
    Exec(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (7, 'Base', 'SN-7', 7)");
    Exec(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (8, 'Other', 'SN''8', 7)");
    const struct {
      int oid;
      int dev;
      uint32_t memind;
    } objects[] = {{401, 7, 0x40811268}, {402, 7, 0x408087E8}, {403, 7, 0x408087E9}, {404, 7, 0x408107E8},
                   {406, 7, 0x40809268}, {407, 7, 0x12345}, {501, 8, 0x40809268}};
    for (const auto& o : objects) {
      Exec(cnf, "INSERT INTO TB_Objects (ObjId,Name,Type,DevId,MemInd,Period,DimId) VALUES (" + std::to_string(o.oid) +
                    ", 'p', 1, " + std::to_string(o.dev) + ", " + std::to_string(o.memind) + ", 1800, 0)");
    }
    int data = Open("Volmora");
    // Channel 1 (oid 101): yesterday two values in the first interval, one at 01:30 and one in
    // the last interval; today one at 00:30. The base device's channel 1 (406) is overridden.
    Add(data, 101, Local(2026, 3, 11, 0, 0), 10.0);
    Add(data, 101, Local(2026, 3, 11, 0, 10), 20.0);
    Add(data, 101, Local(2026, 3, 11, 1, 30), 40.0);
    Add(data, 101, Local(2026, 3, 11, 23, 30), 7.0);
    Add(data, 101, Local(2026, 3, 12, 0, 30), 5.0);
    Add(data, 406, Local(2026, 3, 11, 0, 0), 999.0);
    Add(data, 501, Local(2026, 3, 11, 0, 0), 42.0);
    // Channel 2 from the base device (401).
    Add(data, 401, Local(2026, 3, 11, 0, 0), 300.0);
    Add(data, 401, Local(2026, 3, 11, 0, 5), 500.0);
    // Daily values at the end of yesterday (today's start); 404 only a minute later.
    const uint32_t today = Local(2026, 3, 12, 0, 0);
    Add(data, 402, today, 1234.5);
    Add(data, 403, today, 50.0);
    Add(data, 404, today + 60, 1.0);
    Add(data, 405, today, 99.0);
    // Monthly: this month (the last value counts), February (the first; 202 and 211 a second
    // after the month's start).
    Add(data, 201, Local(2026, 3, 1, 0, 0), 100.0);
    Add(data, 201, Local(2026, 3, 10, 0, 0), 150.0);
    Add(data, 202, Local(2026, 3, 5, 0, 0), 7.5);
    Add(data, 201, Local(2026, 2, 1, 0, 0), 80.0);
    Add(data, 201, Local(2026, 2, 15, 0, 0), 90.0);
    Add(data, 202, Local(2026, 2, 1, 0, 0, 1), 6.0);
    Add(data, 211, Local(2026, 2, 1, 0, 0, 1), 55.5);
  }

  _task* Start(const std::string& param = "SERVICE=EPQS PORT=2") { return EmulatorService::Start(param); }

  ZoneGuard zone_{kZoneCet};
};

const char* kMeter =
    "<meter serial=\"12345678\" tpname=\"TP-12\" place=\"Kiev-2\" tarp=\"2\" tarw=\"3\" basemeter=\"SN-7\">\n"
    "  <lp period=\"1800\" pt=\"3\" ch1=\"101\"/>\n"
    "  <mon_w ch1t1=\"201\" ch1t2=\"202\"/>\n"
    "  <mon_p ch1t1=\"211\"/>\n"
    "  <day_w ch1t3=\"405\"/>\n"
    "</meter>\n"
    // A basemeter whose serial holds a quote: looked up as it is, nothing breaks.
    "<meter serial=\"5\" basemeter=\"SN'8\"/>\n";

std::string Ask(int conn, int serial, int tab, int w, const std::string& expect) {
  return Step("\"op\":\"ask\",\"conn\":" + std::to_string(conn) + ",\"serial\":" + std::to_string(serial) +
              ",\"tab\":" + std::to_string(tab) + ",\"w\":" + std::to_string(w) + (expect.empty() ? "" : "," + expect));
}

std::string Profile(const std::vector<double>& values, double scale) {
  char s[32];
  std::snprintf(s, sizeof s, "%.6g", scale);
  return "\"profile\":{\"period\":1800,\"scale\":" + std::string(s) + ",\"values\":" + Values(values) + "}";
}

std::string Vals(const std::vector<double>& values, int e, double scale) {
  char s[32];
  std::snprintf(s, sizeof s, "%.6g", scale);
  return "\"values\":{\"count\":" + std::to_string(values.size()) + ",\"e\":" + std::to_string(e) + ",\"scale\":" + s +
         ",\"values\":" + Values(values) + "}";
}

constexpr const char* kNowJson = "\"now\":[2026,3,12,10,15,20]";

TEST_P(EpqsService, AReadingProgramReadsTheMetersTables) {
  FillDatabases();
  WriteSettings(" link=\"" + Link() + "\"", kMeter);
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  const int sn = 12345678;

  // Yesterday's profile: channel 1 the mean of its interval, channel 2 from the base device,
  // channel 9 and 10 completed from 1 and 2 (energies: the sums x 2).
  std::vector<double> ch1 = Missing(48), ch2 = Missing(48), ch9 = Missing(48), ch10 = Missing(48), today = Missing(46);
  ch1[0] = 15;
  ch1[3] = 40;
  ch1[47] = 7;
  ch2[0] = 400;
  ch9[0] = 60;
  ch9[3] = 80;
  ch9[47] = 14;
  ch10[0] = 1600;
  today[1] = 5;
  std::vector<double> ch5 = Missing(48);
  ch5[0] = 42;

  std::string steps =
      Step("\"op\":\"connect\"") + "," +
      Ask(0, sn, 0x10, 0x0080, std::string(kNowJson) + "," + Profile(ch1, 150)) + "," +
      Ask(0, sn, 0x11, 0x0080, Profile(ch2, 600)) + "," +
      Ask(0, sn, 0x18, 0x0080, Profile(ch9, 150)) + "," +
      Ask(0, sn, 0x19, 0x0080, Profile(ch10, 2400)) + "," +
      Ask(0, sn, 0x10, 0x0002, Profile(today, 150)) + "," +
      Ask(0, sn, 0x12, 0x0080, Profile(Missing(48), 150)) + "," +
      Ask(0, sn, 0x10, 0x00BF, Profile({}, 150)) + "," +  // an index past the day's intervals
      // Monthly: this month, February, maximum powers (values and their times), the tables with
      // nothing configured.
      Ask(0, sn, 0x20, 0x0000, std::string(kNowJson) + "," + Vals({150, 7.5, X}, 4, 225)) + "," +
      Ask(0, sn, 0x20, 0x0008, Vals({80, X, X}, 4, 150)) + "," +
      Ask(0, sn, 0x22, 0x0008, Vals({55.5, X}, 4, 150)) + "," +
      Ask(0, sn, 0x23, 0x0008, "\"times\":[[2026,2,1,0,0,0],null]") + "," +
      Ask(0, sn, 0x21, 0x0000, Vals({X, X, X}, 4, 150)) + "," +
      Ask(0, sn, 0x24, 0x0000, Vals({X, X}, 4, 150)) + "," +
      // Daily: the end of yesterday for channels 1 and 2; table 6; 0x35; one value.
      Ask(0, sn, 0x30, 0x0008, Vals({1234.5, X, 99}, 3, 1851.75)) + "," +
      Ask(0, sn, 0x30, 0x0009, Vals({50, X, X}, 3, 150)) + "," +
      Ask(0, sn, 0x31, 0x0008, Vals({X, X, X}, 3, 150)) + "," +
      Ask(0, sn, 0x35, 0x0002, Vals({X, X, X}, 3, 150)) + "," +
      Ask(0, sn, 0x35, 0x0000, "\"status\":10,\"length\":0") + "," +
      Ask(0, sn, 0x3A, 0x0008, Vals({1234.5}, 3, 1851.75)) + "," +
      // Time, instantaneous values, 0x90, tables that are not supported.
      Ask(0, sn, 0x50, 0, std::string(kNowJson) + ",\"length\":14") + "," +
      Ask(0, sn, 0x70, 0x0200, std::string(kNowJson) + ",\"instant\":true") + "," +
      Ask(0, sn, 0x70, 0x0100, "\"status\":10,\"length\":0") + "," +
      Ask(0, sn, 0x90, 0, std::string(kNowJson) + ",\"length\":50") + "," +
      Ask(0, sn, 0x60, 0, "\"status\":10,\"length\":0") + "," +
      // Identification.
      Ask(0, sn, 0x80, 0x0A00, "\"text\":\"TP-12\",\"length\":16") + "," +
      Ask(0, sn, 0x80, 0x0B00, "\"text\":\"RORIru 1.1\",\"length\":12") + "," +
      Ask(0, sn, 0x80, 0x0C00, "\"data\":\"78563412\"") + "," +
      Ask(0, sn, 0x80, 0x0D00, "\"text\":\"VolmoraHost\",\"length\":16") + "," +
      Ask(0, sn, 0x80, 0x0E00, "\"text\":\"Kiev-2\",\"length\":16") + "," +
      Ask(0, sn, 0x80, 0x1000, "\"data\":\"010000000100000001000100\"") + "," +
      Ask(0, sn, 0x80, 0x1100, "\"data\":\"e02ee803881388131027b0362413ec13\"") + "," +
      Ask(0, sn, 0x80, 0x1200, "\"data\":\"ffffffffffffffff\"") + "," +
      Ask(0, sn, 0x80, 0x1400, "\"data\":\"08070101\"") + "," +
      Ask(0, sn, 0x80, 0x1500, "\"data\":\"2300\"") + "," +
      Ask(0, sn, 0x80, 0x1600, "\"data\":\"0807\"") + "," +
      Ask(0, sn, 0x80, 0x1300, "\"status\":10,\"length\":0") + "," +
      // The second meter: its basemeter with a quote finds its device (channel 1 from 501).
      Ask(0, 5, 0x10, 0x0080, Profile(ch5, 150)) + "," +
      // An unknown serial gets no answer; a frame in pieces is answered once.
      Step("\"op\":\"unanswered\",\"serial\":99,\"tab\":128,\"w\":2816") + "," +
      Step("\"op\":\"ask\",\"serial\":12345678,\"tab\":128,\"w\":2816,\"pieces\":[1,5,6],\"text\":\"RORIru 1.1\"") + "," +
      Ask(0, sn, 0x80, 0x0A00, "\"text\":\"TP-12\"");
  RunResult r = Reader(steps);
  std::string console = Console(t);
  EXPECT_EQ(r.status, 0) << r.out << r.err << console;

  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%EPQS"), "EPQS Simulator on " + Link());
  // The answer to 0x80/0x0B: 9 header bytes, 12 data bytes and the CRC.
  for (const char* text : {"data  OnNONSTD() COM.SPEED=19200", "data  OnCONNECT()",
                           "SN=12345678 COM=02 TAB=0x80 IDX0=0x0B IDX1=0x00", "Meter 99 absent in VolmoraCNF",
                           ">>> 17 78 56 34 12 00 00 00 02 52 4F 52 49 72 75 20 31 2E 31 00 00 ", "data  OnDISCONNECT()"}) {
    EXPECT_TRUE(WaitFor([&] { return Console(t).find(text) != std::string::npos; }, 30s)) << text << "\n" << Console(t);
  }
  console = Console(t);
  // The split frame was answered once: two answers to 0x80/0x0B in all.
  size_t answers = 0;
  for (size_t at = 0; (at = console.find(">>> 17 78 56 34 12 00 00 00 02 52 4F", at)) != std::string::npos; ++at) ++answers;
  EXPECT_EQ(answers, 2u) << console;
}

TEST_P(EpqsService, AFourthReaderWaitsUntilOneOfThreeLeaves) {
  WriteSettings(" link=\"" + Link() + "\" simul=\"1\"", "<meter serial=\"1\"/>\n");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  std::string id = "\"text\":\"RORIru 1.1\"";
  std::string steps;
  for (int c = 0; c < 3; ++c) {
    steps += Step("\"op\":\"connect\",\"conn\":" + std::to_string(c)) + "," + Ask(c, 1, 0x80, 0x0B00, id) + ",";
  }
  steps += Step("\"op\":\"connect\",\"conn\":3") + "," +
           Step("\"op\":\"unanswered\",\"conn\":3,\"serial\":1,\"tab\":128,\"w\":2816") + ",";
  for (int c = 0; c < 3; ++c) steps += Ask(c, 1, 0x80, 0x0B00, id) + ",";
  steps += Step("\"op\":\"quiet\",\"conn\":3,\"seconds\":1") + "," + Step("\"op\":\"close\",\"conn\":1") + "," +
           Step("\"op\":\"late\",\"conn\":3") + "," + Ask(3, 1, 0x80, 0x0B00, id) + "," + Ask(0, 1, 0x80, 0x0B00, id);
  RunResult r = Reader(steps);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
}

// Three readers that go quiet hold the places only for the idle limit: then they are closed and
// the fourth, which waited, is answered.
TEST_P(EpqsService, IdleReadersGiveTheirPlacesUp) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, vepqs::kIdleLimitSetting, vos::RegValue::Text("2")));
  WriteSettings(" link=\"" + Link() + "\" simul=\"1\"", "<meter serial=\"1\"/>\n");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  std::string id = "\"text\":\"RORIru 1.1\"";
  std::string steps;
  for (int c = 0; c < 3; ++c) {
    steps += Step("\"op\":\"connect\",\"conn\":" + std::to_string(c)) + "," + Ask(c, 1, 0x80, 0x0B00, id) + ",";
  }
  steps += Step("\"op\":\"connect\",\"conn\":3") + "," +
           Step("\"op\":\"unanswered\",\"conn\":3,\"serial\":1,\"tab\":128,\"w\":2816") + ",";
  for (int c = 0; c < 3; ++c) steps += Step("\"op\":\"closed\",\"conn\":" + std::to_string(c) + ",\"seconds\":60") + ",";
  steps += Step("\"op\":\"late\",\"conn\":3") + "," + Ask(3, 1, 0x80, 0x0B00, id);
  RunResult r = Reader(steps);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_NE(Console(t).find("data  idle for 2 s: disconnected"), std::string::npos) << Console(t);
}

TEST_P(EpqsService, AShortOrStalledFrameIsDroppedAndTheNextRequestAnswered) {
  WriteSettings(" link=\"" + Link() + "\" simul=\"1\"", "<meter serial=\"1\"/>\n");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  const std::string id = "\"text\":\"RORIru 1.1\"";
  struct Case {
    const char* what;
    std::string send;    // the step's fields
    double quiet;        // seconds without an answer before the next request
  } cases[] = {
      {"4 bytes with a good CRC", "\"hex\":\"0e\",\"framed\":true", 0.5},
      {"13 bytes with a good CRC", "\"hex\":\"0e0102030405060708090a\",\"framed\":true", 0.5},
      {"length 2", "\"hex\":\"02ff\"", 0.5},
      {"length 0", "\"hex\":\"00\"", 0.5},
      // Half a request, then silence well beyond the limit between the bytes of a frame.
      {"half a request that stalls", "\"serial\":1,\"tab\":128,\"w\":2816,\"cut\":7", 5.0},
  };
  std::string steps = Step("\"op\":\"connect\"");
  for (const Case& c : cases) {
    char quiet[32];
    std::snprintf(quiet, sizeof quiet, "%.1f", c.quiet);
    steps += "," + Step("\"op\":\"send\"," + c.send) + "," + Step(std::string("\"op\":\"quiet\",\"seconds\":") + quiet) +
             "," + Ask(0, 1, 0x80, 0x0B00, id);
  }
  RunResult r = Reader(steps);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
}

TEST_P(EpqsService, SimulatedMetersAnswerWithoutValuesAndTheStopShutsTheReadersOut) {
  FillDatabases();
  WriteSettings(" link=\"TCP:" + std::to_string(data_port_) + "/SOCKET:*\" simul=\"1\"", kMeter);
  _task* t = Start("SERVICE=EPQS PORT=2 FOO=1");
  ASSERT_NE(t, nullptr);
  std::string steps = Step("\"op\":\"connect\"") + "," + Ask(0, 12345678, 0x10, 0x0080, Profile(Missing(48), 150)) +
                      "," + Ask(0, 12345678, 0x20, 0x0000, Vals({X, X, X}, 4, 150)) + "," +
                      Ask(0, 12345678, 0x30, 0x0008, Vals({X, X, X}, 3, 150)) + "," +
                      Ask(0, 12345678, 0x80, 0x0A00, "\"text\":\"TP-12\"");
  std::string file = Home() + "/reader.json";
  WriteFile(file, "{\"port\":" + std::to_string(data_port_) + ",\"steps\":[" + steps + "]}");
  RunResult r = RunProgram({PythonProgram([](const char* p) { return std::string(p); }), EPQS_READER, file}, {}, 180s);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_NE(ReadFile(vcore::OperatorLogPath()).find("[NPort#2] NPortTask(): key FOO not supported"), std::string::npos)
      << ReadFile(vcore::OperatorLogPath());

  // A reader that stays connected is shut out when the service stops.
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTcp(data_port_)) >= 0; }, 60s));
  size_t connects = 0;
  ASSERT_TRUE(WaitFor([&] {
    std::string c = Console(t);
    connects = 0;
    for (size_t at = 0; (at = c.find("data  OnCONNECT()", at)) != std::string::npos; ++at) ++connects;
    return connects == 2;
  }, 60s)) << Console(t);
  TaskTerminate(t);
  EXPECT_EQ(ReceiveFor(fd, 60s, 1), "");
  char b;
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
  ::close(fd);
  EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 60s));
  EXPECT_LT(ConnectTcp(data_port_), 0);  // nothing listens any more
}

TEST_P(EpqsService, APortThatAnotherHoldsIsLoggedOnceAndTakenWhenFree) {
  int port = 0;
  int holder = ListenLoopback(&port);
  ASSERT_GE(holder, 0);
  WriteSettings(" link=\"TCP:" + std::to_string(port) + "/SOCKET:*\" simul=\"1\"", "<meter serial=\"1\"/>\n");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  const std::string told = "[NPort#2] Dat-порт 'TCP:" + std::to_string(port) + "/SOCKET:*' не открывается";
  auto log = [] { return ReadFile(vcore::OperatorLogPath()); };
  ASSERT_TRUE(WaitFor([&] { return log().find(told) != std::string::npos; }, 60s)) << log();
  ::close(holder);
  EXPECT_TRUE(WaitFor([&] { return log().find("Dat-порт 'TCP:" + std::to_string(port) + "/SOCKET:*' открыт") != std::string::npos; }, 60s))
      << log();
  data_port_ = port;
  std::string file = Home() + "/reader.json";
  WriteFile(file, "{\"port\":" + std::to_string(port) + ",\"steps\":[" + Step("\"op\":\"connect\"") + "," +
                      Ask(0, 1, 0x80, 0x0B00, "\"text\":\"RORIru 1.1\"") + "]}");
  RunResult r = RunProgram({PythonProgram([](const char* p) { return std::string(p); }), EPQS_READER, file}, {}, 180s);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  std::string text = log();
  EXPECT_EQ(text.find(told), text.rfind(told)) << text;  // told once
}

VOLMORA_ON_BOTH_ENGINES(EpqsService);

}  // namespace
