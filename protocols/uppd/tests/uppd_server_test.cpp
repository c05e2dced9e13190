// The UPPD service as the host runs it, against an independent collector written in python from
// the protocol (uppd_collector.py), on both database engines: the configured user and password
// log on and others are refused, standard data of unauthenticated peers is not imported, the
// examples of meter readings, energy and load profile reach the archive with their parameter
// indexes and periods, a 64 KiB message in 64 fragments; and its status values. Sockets that
// connect and never log on wait side by side, each closed at its own logon limit, and keep
// no collector out; one place, taken by the first that logs on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/archive/tests/archive_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "protocols/uppd/tests/uppd_wire.h"
#include "protocols/uppd/uppd_server.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace vhost;
using namespace vuppd;

constexpr uint32_t kTs = 1704067200;  // 2024-01-01 00:00 UTC
constexpr int kObj = 77;
// How long the server may take over a message it has acknowledged (a loaded machine, a busy
// database).
constexpr auto kHandled = 180s;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Reads what waits on a socket: false once the peer has closed it.
bool StillOpen(int fd) {
  char bytes[256];
  ssize_t n;
  while ((n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class UppdServer : public dbtest::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (HasFatalFailure()) return;
    cnf_ = Open("VolmoraCNF");
    data_ = Open("Volmora");
    Exec(cnf_, "INSERT INTO TB_Devices(DevId, Name, SerialNumb) VALUES(1, 'Collector 77', 'UPPD_77')");
    vos::KeyStore store = vos::InstallationKeyStore();
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, kUserSetting, vos::RegValue::Text("collector")));
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, kPasswordSetting, vos::RegValue::Text("pa55-word")));
    // A logon on a loaded machine may take seconds: the tests of the logon limit set their own.
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, kLogonLimitSetting, vos::RegValue::Text("300")));
    ASSERT_EQ(MakeHostNodes(), 1);
    port_ = FreeTcpPort();
  }
  void TearDown() override {
    if (task_ != nullptr) {
      TaskTerminate(task_);
      EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
      StopTaskServ();
    }
    ArchiveTest::TearDown();
  }

  void Start(const std::string& text = "") {
    std::string start = text.empty() ? "SERVICE=UPPD PORT=" + std::to_string(port_) : text;
    for (int i = 0; i < nDefSrvSRI; ++i) {  // one instance at a time, however often a test starts one
      if (std::string(DefSrvSRI[i].name) == "UPPD") DefSrvSRI[i].count = 0;
    }
    ASSERT_EQ(AddService("UPPD", start.c_str()), 1);
    task_ = GetTaskByName("UPPD");
    ASSERT_NE(task_, nullptr);
    ASSERT_TRUE(WaitForListener(port_, 20s));
  }

  // Runs a scenario of the python collector: its JSON answer (status 0), or the failure. The
  // collector ends when it has the acknowledgement of its last message and has waited a little
  // for the server to close: the server handles (imports) a message after acknowledging it, so
  // a test waits for what the handling does, not for the collector.
  std::string Collector(const std::string& scenario, const std::string& user = "collector",
                        const std::string& password = "pa55-word", const std::string& more = "") {
    std::string config = "{\"port\":" + std::to_string(port_) + ",\"user\":\"" + user + "\",\"password\":\"" +
                         password + "\",\"obj_id\":" + std::to_string(kObj) + ",\"ts\":" + std::to_string(kTs) +
                         more + "}";
    // A loaded machine may take long over a message: the collector waits up to two minutes for
    // each, and the run may take a few of them.
    RunResult r = RunProgram({"/usr/bin/python3", VOLMORA_UPPD_COLLECTOR, config, scenario}, {}, 600s);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::string Console() {
    uint64_t from = 0;
    return task_ != nullptr && task_->console != nullptr ? task_->console->Read(&from) : std::string();
  }

  // The parameter of the collector's device with this index: "ObjId Period Name", or "".
  std::vector<dbtest::Row> Param(uint32_t memind) {
    return Query(cnf_, "SELECT ObjId, Period, Name FROM TB_Objects WHERE DevId=1 AND MemInd=" +
                           std::to_string(static_cast<int32_t>(memind)));
  }
  std::vector<std::string> Values(uint32_t memind) {
    auto p = Param(memind);
    if (p.size() != 1) return {"no parameter " + std::to_string(memind)};
    return Trend(data_, static_cast<uint32_t>(std::stoul(p[0][0])), kTs - 86400, kTs + 2 * 86400);
  }
  int Count() {
    auto rows = Query(data_, "SELECT COUNT(*) FROM Trend");
    return rows.empty() ? -1 : std::stoi(rows[0][0]);
  }

  int cnf_ = 0, data_ = 0, port_ = 0;
  _task* task_ = nullptr;
};

TEST_P(UppdServer, TheConfiguredPairLogsOnAndNoOtherDoes) {
  Start();
  EXPECT_TRUE(Has(Collector("logon"), "{\"status\": 0, \"proof_ok\": true"));
  for (auto [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"collector", "wrong"}, {"collector", ""}, {"someone", "pa55-word"}, {"", "tumbo"}}) {
    std::string out = Collector("logon", user, password);
    EXPECT_TRUE(Has(out, "\"status\": 255")) << user << "/" << password << ": " << out;
    EXPECT_TRUE(Has(out, "\"closed\": true")) << out;
  }
  std::string console = Console();
  EXPECT_TRUE(Has(console, "ERR: User someone not exist")) << console;
  EXPECT_TRUE(Has(console, "bad hmac_md5 (probably, bad password)")) << console;
  EXPECT_FALSE(Has(console, "pa55-word"));
}

// A peer that connects without logging on (a silent socket) is closed after the logon limit; a
// collector that comes meanwhile logs on beside it (within a limit that a loaded machine keeps).
TEST_P(UppdServer, ASilentPeerGivesThePlaceUpAfterTheLogonLimit) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, kLogonLimitSetting, vos::RegValue::Text("10")));
  Start();
  int squatter = ConnectTcp(port_);
  ASSERT_GE(squatter, 0);
  ASSERT_TRUE(WaitFor([&] { return Has(Console(), "---- CONNECTED to 127.0.0.1"); }, 20s)) << Console();
  EXPECT_TRUE(Has(Collector("logon"), "{\"status\": 0, \"proof_ok\": true"));
  EXPECT_TRUE(WaitFor([&] { return Has(Console(), "ERR: no logon within 10000 ms of the connect"); }, 60s)) << Console();
  EXPECT_TRUE(WaitFor([&] { return !StillOpen(squatter); }, 20s));  // the server's first message, then its end
  ::close(squatter);
}

// Twelve sockets that connect and say nothing wait for their logon side by side, each for a
// limit of its own (here ten minutes): a collector that comes after them logs on at once.
TEST_P(UppdServer, SilentSocketsDoNotKeepTheCollectorOut) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, kLogonLimitSetting, vos::RegValue::Text("600")));
  Start();
  std::vector<int> squatters;
  for (int i = 0; i < 12; ++i) {
    squatters.push_back(ConnectTcp(port_));
    ASSERT_GE(squatters.back(), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return Occurrences(Console(), "---- CONNECTED to 127.0.0.1") >= 12; }, 60s)) << Console();
  EXPECT_TRUE(Has(Collector("logon"), "{\"status\": 0, \"proof_ok\": true"));
  for (int fd : squatters) {
    EXPECT_TRUE(StillOpen(fd));
    ::close(fd);
  }
}

// The logon limit bounds each silent socket, not their sum: twelve of them are all closed at
// theirs, long before twelve limits one after another have passed.
TEST_P(UppdServer, SilentSocketsAreClosedEachAtItsOwnLogonLimit) {
  constexpr auto kLimit = 2s;
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, kLogonLimitSetting, vos::RegValue::Text("2")));
  Start();
  struct Squatter {
    int fd;
    std::chrono::steady_clock::time_point connected, closed;
  };
  std::vector<Squatter> squatters;
  for (int i = 0; i < 12; ++i) {
    int fd = ConnectTcp(port_);
    ASSERT_GE(fd, 0);
    squatters.push_back({fd, std::chrono::steady_clock::now(), {}});
  }
  ASSERT_TRUE(WaitFor(
      [&] {
        bool all = true;
        for (Squatter& q : squatters) {
          if (q.closed.time_since_epoch().count() == 0 && !StillOpen(q.fd)) q.closed = std::chrono::steady_clock::now();
          all = all && q.closed.time_since_epoch().count() != 0;
        }
        return all;
      },
      120s));
  for (const Squatter& q : squatters) {
    EXPECT_GE(q.closed - q.connected, kLimit);
    EXPECT_LT(q.closed - squatters[0].connected, 12 * kLimit);
    ::close(q.fd);
  }
  EXPECT_EQ(Occurrences(Console(), "ERR: no logon within 2000 ms of the connect"), 12u) << Console();
}

// One place: the first peer that logs on takes it, though another connected before it; the
// other's logon waits unanswered until the collector has gone, and is answered then.
TEST_P(UppdServer, ALogonWhileTheCollectorIsServedWaitsForIt) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, kLogonLimitSetting, vos::RegValue::Text("600")));
  Start();
  uppdtest::Conn earlier, first;
  ASSERT_EQ(earlier.Start("127.0.0.1", port_, "collector", "pa55-word"), 1);
  ASSERT_TRUE(WaitFor([&] { return Has(Console(), "---- CONNECTED to 127.0.0.1"); }, 60s)) << Console();
  ASSERT_EQ(first.Start("127.0.0.1", port_, "collector", "pa55-word"), 1);
  ASSERT_TRUE(uppdtest::Until([&] { return first.GetState() == kUppdLinked || first.GetState() < 0; }, {&first}, 120s));
  ASSERT_EQ(first.GetState(), kUppdLinked) << first.log;
  // Now the earlier peer reads the server's first message and logs on: it gets no answer.
  ASSERT_TRUE(uppdtest::Until([&] { return Occurrences(Console(), "RECV: Client autentification query") >= 2; },
                              {&earlier, &first}, 120s))
      << Console();
  EXPECT_FALSE(uppdtest::Until([&] { return earlier.GetState() != kUppdConnected; }, {&earlier, &first}, 1s));
  EXPECT_EQ(earlier.GetState(), kUppdConnected) << earlier.log;
  first.Vclose();
  ASSERT_TRUE(uppdtest::Until([&] { return earlier.GetState() != kUppdConnected; }, {&earlier}, 120s));
  EXPECT_EQ(earlier.GetState(), kUppdLinked) << earlier.log;
}

TEST_P(UppdServer, DataBeforeTheLogonIsNotImported) {
  Start();
  EXPECT_TRUE(Has(Collector("before_logon"), "\"delivered\": true"));
  EXPECT_TRUE(Has(Collector("zero_key_after_logon"), "\"zero_answered\": false, \"k_answered\": true"));
  EXPECT_TRUE(WaitFor([&] { return Has(Console(), "ERR: not authenticated"); }, kHandled)) << Console();
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(Query(cnf_, "SELECT ObjId FROM TB_Objects").empty());
}

TEST_P(UppdServer, StandardDataReachesTheArchive) {
  Start();
  std::string out = Collector("examples");
  ASSERT_TRUE(Has(out, "\"status\": 0, \"proof_ok\": true, \"bad_digests\": 0")) << out;
  ASSERT_TRUE(WaitFor([&] { return Count() == 10; }, kHandled)) << Count() << Console();
  // Meter readings: one parameter per channel and zone, period 0, the value at ts.
  struct Reading {
    uint32_t channel, zone;
    const char* value;
  } readings[] = {{11, 1, "100.5 0"}, {11, 2, "101.25 8"}, {11, 3, "102 16"},
                  {12, 1, "200.5 0"}, {12, 2, "201.25 2"}, {12, 3, "202 4"}};
  for (const Reading& r : readings) {
    uint32_t memind = MakeMemInd(DTYPE_METTVAL, r.channel, 0, r.zone);
    auto p = Param(memind);
    ASSERT_EQ(p.size(), 1u) << memind;
    EXPECT_EQ(p[0][1], "0");
    EXPECT_EQ(p[0][2], "Точка учета " + std::to_string(r.channel) + " Энергия нараст.итогом Зона" +
                           std::to_string(r.zone));
    EXPECT_EQ(Values(memind), std::vector<std::string>{std::to_string(kTs) + " " + r.value}) << memind;
  }
  // The load profile of channel 12 in half hours: memind 6336, values at the half hours.
  auto profile = Param(6336);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0][1], "1800");
  EXPECT_EQ(profile[0][2], "Точка учета 12 ГН 30мин");
  EXPECT_EQ(Values(6336), (std::vector<std::string>{std::to_string(kTs) + " 1.5 0",
                                                    std::to_string(kTs + 1800) + " 2.5 0"}));
  // Energy of channel 5 per day.
  uint32_t day = MakeMemInd(DTYPE_ENERGY, 5, 8, 2);
  auto energy = Param(day);
  ASSERT_EQ(energy.size(), 1u);
  EXPECT_EQ(energy[0][1], "1");
  EXPECT_EQ(energy[0][2], "Точка учета 5 Энергия за сутки Зона2");
  EXPECT_EQ(Values(day), std::vector<std::string>{std::to_string(kTs) + " 20.25 0"});
  EXPECT_EQ(Count(), 10);
  std::string console = Console();
  EXPECT_TRUE(Has(console, "---- CONNECTED to 127.0.0.1")) << console;
  EXPECT_TRUE(Has(console, "RECV: Standart data (204bytes)")) << console;
  EXPECT_TRUE(Has(console, "*** Partition 3  DTYPE_ENERGY\nchan_cnt=1 tz_cnt=2 ts=1704067200 fract=8\n")) << console;
  EXPECT_FALSE(Has(console, "ERR:")) << console;
}

TEST_P(UppdServer, A64KiBMessageIn64Fragments) {
  Start();
  std::string out = Collector("big");
  EXPECT_TRUE(Has(out, "\"fragments\": 64, \"values\": 7257, \"bad_digests\": 0")) << out;
  EXPECT_TRUE(WaitFor([&] { return Count() == 7257; }, 180s)) << Count();
}

TEST_P(UppdServer, AFailedImportIsReported) {
  Exec(cnf_, "UPDATE TB_Devices SET SerialNumb='UPPD_78' WHERE DevId=1");  // the collector's device is unknown
  Start();
  Collector("examples");
  EXPECT_TRUE(WaitFor([&] { return Has(Console(), "ERR: import of the standard data of UPPD_77 failed with code 0"); }, kHandled))
      << Console();
  EXPECT_TRUE(Has(ReadFile(Home() + "/Logs/volmora.log"), "UPPD : import of the standard data of UPPD_77 failed"));
  EXPECT_EQ(Count(), 0);
}

TEST_P(UppdServer, PortValueAndNodeText) {
  Start();
  vcore::StatusValue v;
  ASSERT_EQ(vcore::StatusRead(0, "VOLMORAHOST%SERVICES%UPPD%Port", &v), 1);
  EXPECT_EQ(v.number, port_);
  ASSERT_EQ(vcore::StatusRead(0, "VOLMORAHOST%SERVICES%UPPD", &v), 1);
  EXPECT_EQ(v.text, "УППД-сервер (" + std::to_string(port_) + ")");
  TaskTerminate(task_);
  ASSERT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
  StopTaskServ();
  task_ = nullptr;
  // Once the value exists it wins over the start string's key.
  int other = FreeTcpPort();
  Start("SERVICE=UPPD PORT=" + std::to_string(other));
  ASSERT_EQ(vcore::StatusRead(0, "VOLMORAHOST%SERVICES%UPPD%Port", &v), 1);
  EXPECT_EQ(v.number, port_);
}

// Every address by default; the setting names the one address to listen on.
TEST_P(UppdServer, TheListenSettingNamesTheAddress) {
  Start();
  int fd = ConnectTcpTo("127.0.0.2", port_);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  TaskTerminate(task_);
  ASSERT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 20s));
  StopTaskServ();
  task_ = nullptr;
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, kListenSetting, vos::RegValue::Text("127.0.0.1")));
  Start();
  fd = ConnectTcpTo("127.0.0.2", port_);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
}

VOLMORA_ON_BOTH_ENGINES(UppdServer);

}  // namespace
