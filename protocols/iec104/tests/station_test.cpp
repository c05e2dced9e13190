// The controlled station started as its service row, against a controlling station in python on
// scapy's IEC 104 layer (tests/iec104_master_peer.py), on both database engines: a master that
// dials in and one that the station dials, the general and counter interrogations, the window,
// TESTFR, STOPDT, a split command, the type 160 requests byte by byte, the spontaneous values of
// mode 1 and the interrogation after a reconnect, the faults of framing that close the link, a
// silent master closed by the link's supervision, a database failure while answering, the
// configuration errors and the reconnection pause. tshark dissects every exchange.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/time/timemod.h"
#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr double kK1 = 2.0;
constexpr double kK = 10.0;  // factors of the readings

// The parameters of the meter (type 7) and their current values: MemInd, ObjId, value.
struct MeterParameter {
  uint32_t memind;
  int oid;
  double current;
};
const MeterParameter kParameters[] = {
    {0x40900768, 601, 230.5},  // Ua
    {0x409A0768, 602, 231.0},  // Ub
    {0x40A40768, 603, 229.0},  // Uc
    {0x40870768, 612, 50.0},   // Fx
    {0x40808768, 701, 12.5},   // P+
    {0x40818768, 702, -3.25},  // Q+
};
// The second meter (type 7 too, under common address 2): P+ and Ua only.
const MeterParameter kSecondMeter[] = {
    {0x40808768, 801, 7.5},
    {0x40900768, 802, 220.25},
};

std::string Json(const std::vector<double>& v) {
  std::string s = "[";
  for (double x : v) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%.17g", s.size() > 1 ? "," : "", x);
    s += b;
  }
  return s + "]";
}

// [y, m, d, h, mi] of a mark in local time.
std::string Tag(uint32_t t) {
  time_t tt = t;
  struct tm tm;
  localtime_r(&tt, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%d,%d,%d,%d,%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  return b;
}

class IecStation : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(MakeHostNodes(), 1);
    // Every test starts the row afresh (the table counts starts for the life of the process).
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name) == "IEC") DefSrvSRI[i].count = 0;
    }
    port_ = FreeTcpPort();
    now_ = static_cast<uint32_t>(std::time(nullptr));
    FillDatabases();
  }

  void TearDown() override {
    for (_task* t : tasks_) {
      TaskTerminate(t);
      EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 20s));
    }
    StopTaskServ();
    DbTest::TearDown();
  }

  void FillDatabases() {
    int cnf = Open("VolmoraCNF");
    Exec(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (1, 'Счётчик ТП-1', 'SN001', 7)");
    Exec(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (2, 'Счётчик ТП-2', 'SN002', 7)");
    Exec(cnf, "INSERT INTO TB_Objects (ObjId, Name, DevId, MemInd) VALUES (500, 'clock', 1, 500)");
    // The meters' parameters in the configuration, their current values in the data database.
    std::vector<std::pair<int, MeterParameter>> meters;
    for (const MeterParameter& p : kParameters) meters.emplace_back(1, p);
    for (const MeterParameter& p : kSecondMeter) meters.emplace_back(2, p);
    for (const auto& [dev, p] : meters) {
      Exec(cnf, "INSERT INTO TB_Objects (ObjId, Name, DevId, MemInd) VALUES (" + std::to_string(p.oid) + ", 'p', " +
                    std::to_string(dev) + ", " + std::to_string(p.memind) + ")");
    }
    int data = Open("Volmora");
    for (const auto& [dev, p] : meters) {
      Exec(data, "INSERT INTO Current (ObjId, DT, Val) VALUES (" + std::to_string(p.oid) + ", " +
                     std::to_string(now_ - 60) + ", " + std::to_string(p.current) + ")");
    }
    // Half-hour values since the start of the day before yesterday (and one off the grid that
    // counter interrogation leaves out); yesterday's values span 0..1000 after the factor.
    uint32_t from = ReduceSecond(now_, 1, -2);
    yesterday_ = ReduceSecond(now_, 1, -1);
    today_ = ReduceSecond(now_, 1, 0);
    int yesterday_slots = Second2IndGmt(today_, 1800) - Second2IndGmt(yesterday_, 1800);
    slots_ = yesterday_slots;
    for (uint32_t t = from; t < now_; t += 1800) {
      double v;
      if (t >= yesterday_ && t < today_) {
        int slot = Second2IndGmt(t, 1800) - Second2IndGmt(yesterday_, 1800);
        v = slot * (500.0 / (yesterday_slots - 1));
        profile_ += std::string(profile_.empty() ? "" : ",") + "[" + std::to_string(slot) + "," +
                    Json({v * kK1}).substr(1, Json({v * kK1}).size() - 2) + "]";
      } else {
        v = 1.0 + (t - from) / 1800 * 0.25;
      }
      Add(data, 101, t, v);
      qcc1_ += std::string(qcc1_.empty() ? "" : ",") + "[" + Tag(t) + "," +
               Json({v * kK1}).substr(1, Json({v * kK1}).size() - 2) + "]";
    }
    Add(data, 101, from + 600, 99);
    // Day counters at day starts (and one at noon, left out), the readings at yesterday's start.
    for (int d = -5; d <= 0; ++d) {
      uint32_t t = ReduceSecond(now_, 1, d);
      double v = 1000.07 + d;
      Add(data, 201, t, v);
      qcc2_ += std::string(qcc2_.empty() ? "" : ",") + "[[" + Tag(t) + "]," +
               std::to_string(static_cast<int>(std::trunc(v * kK))) + "]";
      if (t == yesterday_ || t == today_) {
        day_counters_.push_back(static_cast<int>(std::trunc(v * kK)));
      }
      Add(data, 201, t + 43200, 5);
    }
    for (int i = 0; i < 4; ++i) Add(data, 202 + i, yesterday_, 10.55 + i);
    // The clock difference: ten seconds.
    Add(data, 500, now_ - 7200, 3);
    Add(data, 500, now_ - 3600, 10);
    // The logbook: newest first; the middle code is not in the meter's table.
    Exec(data, "INSERT INTO DevLogs (DevId, DT, Code) VALUES (1, " + std::to_string(now_ - 100) + ", 9216)");
    Exec(data, "INSERT INTO DevLogs (DevId, DT, Code) VALUES (1, " + std::to_string(now_ - 200) + ", 39321)");
    Exec(data, "INSERT INTO DevLogs (DevId, DT, Code) VALUES (1, " + std::to_string(now_ - 300) + ", 4611)");
    Exec(data, "INSERT INTO DevLogs (DevId, DT, Code) VALUES (2, " + std::to_string(now_ - 300) + ", 4611)");
    // Current values last: the archive keeps the newest value of each parameter there too.
    for (int i = 0; i < 5; ++i) {
      Exec(data, "DELETE FROM Current WHERE ObjId=" + std::to_string(201 + i));
      Exec(data, "INSERT INTO Current (ObjId, DT, Val) VALUES (" + std::to_string(201 + i) + ", " +
                     std::to_string(now_ - 30) + ", " + std::to_string(7.77 * (i + 1)) + ")");
    }
  }

  void Add(int handle, uint32_t oid, uint32_t t, double v) {
    ASSERT_EQ(ODBC_Add2Trend2(handle, oid, t, v, 0), 1) << Error(handle);
    ASSERT_GE(ODBC_FlushTrend(handle), 0) << Error(handle);
  }

  // One iec104 section; `extra` goes into its attributes.
  static std::string Section(const std::string& attributes) {
    return "<iec104 " + attributes +
           ">\n"
           "  <asdu numb=\"1\" name=\"Подстанция 1\">\n"
           "    <obj numb=\"1121\" sn=\"SN001\" oid1=\"101\" k1=\"2\" oid2=\"201\" k2=\"10\" oid3=\"202\" k3=\"10\""
           " oid4=\"203\" k4=\"10\" oid5=\"204\" k5=\"10\" oid6=\"205\" k6=\"10\"/>\n"
           "    <obj numb=\"1122\" sn=\"SN001\"/>\n"
           "  </asdu>\n"
           "  <asdu numb=\"2\">\n"
           "    <obj numb=\"2121\" sn=\"SN002\"/>\n"
           "  </asdu>\n"
           "</iec104>\n";
  }

  // The settings file with these iec104 sections; none: a file without the profile element.
  void WriteSettings(const std::vector<std::string>& sections) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>\n";
    if (!sections.empty()) {
      text += "<Profile>\n";
      for (const std::string& s : sections) text += s;
      text += "</Profile>\n";
    }
    text += "</volmoraxml>\n";
    WriteFile(Home() + "/Settings/VolmoraHost.xml", text);
  }

  _task* Start(const char* param, const char* name) {
    EXPECT_EQ(AddService("IEC", param), 1);
    _task* t = GetTaskByName(name);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) tasks_.push_back(t);
    return t;
  }

  // The peer's configuration; `extra` adds members (",\"t1\":2").
  std::string Config(const std::string& connect, const std::string& scenario, const std::string& extra = "") {
    std::vector<double> instant(12, 0.0);
    instant[0] = 230.5;
    instant[1] = 231.0;
    instant[2] = 229.0;
    instant[11] = 50.0;
    std::vector<double> current, day;
    for (int i = 0; i < 5; ++i) current.push_back(std::trunc(7.77 * (i + 1) * kK));
    for (int i = 0; i < 5; ++i) day.push_back(i == 0 ? std::trunc((1000.07 - 1) * kK) : std::trunc((10.55 + i - 1) * kK));
    time_t y = yesterday_;
    struct tm tm;
    localtime_r(&y, &tm);
    std::vector<double> counters(day_counters_.begin(), day_counters_.end());
    std::string text = "{\"connect\":\"" + connect + "\",\"port\":" + std::to_string(port_) +
                       ",\"scenario\":\"" + scenario + "\",\"asdu\":1,\"ioa\":1121" +
                       ",\"qcc1\":[" + qcc1_ + "],\"qcc2\":[" + qcc2_ + "]" +
                       ",\"day\":[" + std::to_string(tm.tm_year + 1900) + "," + std::to_string(tm.tm_mon + 1) + "," +
                       std::to_string(tm.tm_mday) + "],\"slots\":" + std::to_string(slots_) +
                       ",\"profile\":[" + profile_ + "]" +
                       ",\"names\":[[1000,\"Подстанция 1\"],[1121,\"Счётчик ТП-1\"],[1122,\"Счётчик ТП-1\"]]" +
                       ",\"clock_diff\":10,\"current\":" + Json(current) + ",\"day_readings\":" + Json(day) +
                       ",\"logbook\":[1,0,30],\"instant\":" + Json(instant) +
                       ",\"day_counters\":" + Json(counters) +
                       ",\"spontaneous\":{\"11201\":12.5,\"11202\":-3.25,\"11203\":230.5,\"11204\":231.0,"
                       "\"11205\":229.0,\"11206\":50.0,\"21201\":7.5,\"21203\":220.25}" +
                       ",\"spontaneous_ca\":{\"11201\":1,\"11202\":1,\"11203\":1,\"11204\":1,\"11205\":1,"
                       "\"11206\":1,\"21201\":2,\"21203\":2}" + extra + "}";
    std::string file = Home() + "/peer.json";
    WriteFile(file, text);
    return file;
  }

  RunResult Peer(const std::string& config) {
    return RunProgram({"/usr/bin/python3", IEC104_MASTER_PEER, config}, {}, 180s);
  }

  static std::string Value(const std::string& path) {
    vcore::StatusValue v;
    if (vcore::StatusRead(0, path.c_str(), &v) != 1) return "(none)";
    return v.type == 3 ? std::to_string(v.number) : v.text;
  }

  static std::string Console(_task* t) {
    uint64_t from = 0;
    return t != nullptr && t->console != nullptr ? t->console->Read(&from) : "";
  }

  int port_ = 0;
  uint32_t now_ = 0, yesterday_ = 0, today_ = 0;
  int slots_ = 48;
  std::string qcc1_, qcc2_, profile_;
  std::vector<int> day_counters_;
  std::vector<_task*> tasks_;
};

TEST_P(IecStation, AMasterDiallingInIsAnsweredAsTheScenarioExpects) {
  WriteSettings({Section("wmin=\"0\" mode=\"0\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  int32_t one = 1;  // the traces go to the day's file too
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%IEC%WriteLog", 3, &one);
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  RunResult r = Peer(Config("dial", "mode0"));
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%IEC%WorkTime"), "00:00-24:00");
  std::string console = Console(t);
  EXPECT_NE(console.find("*** "), std::string::npos);
  EXPECT_NE(console.find(">> [NS=0 NR=1] T100 ASDU=0000 Cause=07 Obj=0"), std::string::npos) << console;
  EXPECT_NE(console.find("Logbook SN=SN001"), std::string::npos);
  time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "Logs/IEC_%04d_%02d_%02d.LOG", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::string day_log = ReadFile(Home() + "/" + name);
  EXPECT_NE(day_log.find("] >> [NS=0 NR=1] T100 ASDU=0000 Cause=07 Obj=0"), std::string::npos) << name;
  EXPECT_NE(day_log.find("] Logbook SN=SN001"), std::string::npos);
}

TEST_P(IecStation, AStandardMasterKeepsItsLinkAndEveryRefusalIsAStandardNegativeConfirmation) {
  WriteSettings({Section("wmin=\"0\" mode=\"0\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  RunResult r = Peer(Config("dial", "standard"));
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  // The faults of the master's framing are traced, and logged for the operator with the
  // station's name.
  std::string console = Console(t);
  std::string log = ReadFile(vcore::OperatorLogPath());
  for (const char* line : {"*** Frame with L=2 dropped: too short for its control octets",
                           "*** ASDU of 10 bytes ignored"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(console.find(line), std::string::npos) << console;
    EXPECT_NE(log.find(std::string("[warning] IEC: ") + line), std::string::npos) << log;
  }
  EXPECT_NE(console.find("UNKNOWN Msg.H.Type=103"), std::string::npos);
  // One connection all along: the link was never dropped.
  EXPECT_NE(console.find("  CONNECT ***"), std::string::npos);
  EXPECT_EQ(console.find("  CONNECT ***"), console.rfind("  CONNECT ***"));
}

TEST_P(IecStation, FramingFaultsCloseTheLinkAndTheMasterIsServedAgain) {
  WriteSettings({Section("wmin=\"0\" mode=\"0\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  RunResult r = Peer(Config("dial", "faults"));
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  // Each fault is told with the numbers involved, and in the operator log.
  std::string console = Console(t);
  std::string log = ReadFile(vcore::OperatorLogPath());
  for (const char* line : {"*** I-frame with NS=3 where NS=1 was due, link closed",
                           "*** NR=5 where NR=0..2 was due, link closed",
                           "*** Frame with L=254: no APDU is longer than 253, link closed"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(console.find(line), std::string::npos) << console;
    EXPECT_NE(log.find(std::string("[warning] IEC: ") + line), std::string::npos) << log;
  }
}

TEST_P(IecStation, ASilentMasterIsClosedAfterT3AndT1AndTheNextMasterIsServed) {
  // Short timers in the settings: a test frame after 2 s of silence, the close 2 s later.
  WriteSettings({Section("wmin=\"0\" t1=\"2\" t3=\"2\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  RunResult r = Peer(Config("dial", "silent", ",\"t1\":2,\"t3\":2"));
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_NE(Console(t).find("*** No TESTFR con within t1 (2000 ms), link closed"), std::string::npos) << Console(t);
}

TEST_P(IecStation, TheStationDialsTheMasterAndStartsDataTransfer) {
  WriteSettings({Section("wmin=\"0\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:127.0.0.1\"")});
  std::string config = Config("listen", "mode0");
  ChildProcess peer({"/usr/bin/python3", IEC104_MASTER_PEER, config});
  ASSERT_TRUE(WaitForListener(port_, 20s));
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  std::optional<int> status = peer.Wait(180s);
  EXPECT_EQ(status.value_or(-1), 0) << peer.Out() << peer.Err() << Console(t);
}

TEST_P(IecStation, ModeOneSendsSpontaneousValuesFromTheSecondSection) {
  WriteSettings({Section("link=\"TCP:1/SOCKET:127.0.0.1\" worktime=\"00:00-00:00\""),
                 Section("wmin=\"0\" mode=\"1\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  Start("SERVICE=IEC UST=1", "IEC");
  _task* t = Start("SERVICE=IEC UST=2", "IEC#2");
  RunResult r = Peer(Config("dial", "mode1"));
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%IEC%WorkTime"), "00:00-00:00");
  EXPECT_NE(Console(t).find("11206: 50.000000"), std::string::npos) << Console(t);
  // A third instance is refused by the service table.
  EXPECT_EQ(AddService("IEC", "SERVICE=IEC UST=3"), 0);
}

TEST_P(IecStation, ADatabaseFailureWhileAnsweringIsTracedAndTheCommandStillTerminated) {
  WriteSettings({Section("wmin=\"0\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  int data = Open("Volmora");
  Exec(data, "DROP TABLE Trend");
  RunResult r = Peer(Config("dial", "dberror"));
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_NE(Console(t).find("ERROR '"), std::string::npos) << Console(t);
}

TEST_P(IecStation, SettingsErrorsMarkTheStationInactiveUntilActiveIsSetAgain) {
  struct Case {
    std::vector<std::string> sections;
    const char* info;
  };
  const Case cases[] = {
      {{Section(""), Section("worktime=\"20:00-08:00\"")}, "incorrect 'worktime' property"},
      {{Section(""), Section("worktime=\"8-20\"")}, "bad 'worktime' property, m.b. HH:MM-HH:MM"},
      {{}, "section 'profile' absent"},
      {{"<IEC104/>"}, "section 'iec104' absent"},  // UST=2 wants a second section
  };
  bool started = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    WriteSettings(c.sections);
    if (!started) {
      Start("SERVICE=IEC UST=2", "IEC");
      started = true;
    } else {
      int32_t one = 1;
      MyRegCrKey(0, "VOLMORAHOST%SERVICES%IEC%Active", 3, &one);
    }
    EXPECT_TRUE(WaitFor([&] { return Value("VOLMORAHOST%SERVICES%IEC%Info").find(c.info) != std::string::npos; }, 20s))
        << Value("VOLMORAHOST%SERVICES%IEC%Info");
    EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%IEC%Active") == "0"; }, 20s));
    EXPECT_EQ(Value("VOLMORAHOST%SERVICES%IEC"), "IEC-slave протокол - ОШИБКА ИНИЦИАЛИЗАЦИИ");
  }
  // Setting Active again reloads the file: now a good one.
  WriteSettings({Section("link=\"TCP:1/SOCKET:127.0.0.1\""),
                 Section("worktime=\"08:00-20:00\" link=\"TCP:1/SOCKET:127.0.0.1\"")});
  int32_t one = 1;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%IEC%Active", 3, &one);
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%IEC%WorkTime") == "08:00-20:00"; }, 20s));
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%IEC") == "IEC-slave протокол"; }, 20s));
  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%IEC%Active"), "1");
}

TEST_P(IecStation, APeerThatDropsEveryConnectionDoublesThePause) {
  WriteSettings({Section("wmin=\"1\" wmax=\"4\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:127.0.0.1\"")});
  std::string config = Home() + "/drop.json";
  WriteFile(config, "{\"scenario\":\"dial-and-drop\",\"port\":" + std::to_string(port_) + ",\"connections\":4}");
  ChildProcess peer({"/usr/bin/python3", IEC104_MASTER_PEER, config});
  ASSERT_TRUE(WaitForListener(port_, 20s));
  // The probe above was one connection too: the peer counts it.
  Start("SERVICE=IEC UST=1", "IEC");
  ASSERT_EQ(peer.Wait(120s).value_or(-1), 0) << peer.Err();
  std::string out = peer.Out();
  double g[3] = {0, 0, 0};
  ASSERT_EQ(std::sscanf(out.c_str(), "GAPS %lf %lf %lf", &g[0], &g[1], &g[2]), 3) << out;
  // After the probe: the station's first attempt, then pauses of 2 s and 4 s (wmin 1 doubled,
  // then held at wmax). Lower bounds only: a slow machine may take longer.
  EXPECT_GE(g[1], 1.9) << out;
  EXPECT_GE(g[2], 3.9) << out;
}

TEST_P(IecStation, SwitchingActiveOffDisconnectsTheMaster) {
  WriteSettings({Section("wmin=\"0\" link=\"TCP:" + std::to_string(port_) + "/SOCKET:*\"")});
  _task* t = Start("SERVICE=IEC UST=1", "IEC");
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTcp(port_)) >= 0; }, 20s));
  EXPECT_EQ(ReceiveFor(fd, 20s, 6), std::string("\x68\x04\x07\x00\x00\x00", 6));  // STARTDT act
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%IEC%State") == "CONNECTED"; }, 20s));
  int32_t zero = 0;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%IEC%Active", 3, &zero);
  // The station asks the link to disconnect: the master sees the end of the stream.
  char b;
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
  ::close(fd);
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%IEC%State") == "DISCONNECTED"; }, 20s));
  EXPECT_NE(Console(t).find("DISCONNECT ***"), std::string::npos);
  // Inactive, it opens no listener.
  EXPECT_LT(ConnectTcp(port_), 0);
}

VOLMORA_ON_BOTH_ENGINES(IecStation);

}  // namespace
