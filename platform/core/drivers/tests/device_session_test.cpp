// Device sessions on both engines: what a run leaves in the archive, in DevLogs and in Logs; the
// plans (current, stored, only missing intervals, listed intervals); faults, the time limit and
// the stop; the IEC 62056-21 meter read over TCP and over a pseudo-terminal, with a bad block
// check character and a silent meter (the socat pair of the communications library's tests is
// the cable).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <ctime>
#include <thread>

#include "platform/comm/tests/comm_fixture.h"
#include "platform/core/drivers/device_session.h"
#include "platform/core/drivers/tests/driver_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"

using namespace vcommon;

namespace {

using namespace vcore::drv;
using dbtest::DriverDbTest;
using comm_test::SocatPair;
using dbtest::MapAsCom;
using dbtest::PythonMeter;

// Keeps everything a session reports to its listener, so a test can compare it with what reached
// the archive. Each test creates it before the session, which holds the session's target alive
// until the session's destructor has run. The callbacks take no lock; the one test with a second
// thread calls only Stop there.
class Recorder : public SessionListener {
 public:
  std::vector<std::pair<int, std::string>> messages;
  int values = 0;
  std::map<uint32_t, std::pair<uint32_t, double>> last;  // by ObjId: the last value given
  void Message(int type, const std::string& text) override { messages.emplace_back(type, text); }
  void Value(const Device&, const Parameter& p, uint32_t t, double v) override {
    ++values;
    last[p.ObjId] = {t, v};
  }
  std::string All() const {
    std::string s;
    for (const auto& m : messages) s += std::to_string(m.first) + ": " + m.second + "\n";
    return s;
  }
};

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// Asks for current and stored values together; the other fields of the plan keep their defaults.
// Tests whose parameters have period 0 pass 0 as `from`, since such parameters give only a current
// value.
PollPlan CurrentAndStored(uint32_t from, uint32_t to) {
  PollPlan plan;
  plan.current = plan.stored = true;
  plan.from = from;
  plan.to = to;
  return plan;
}

// The empty subclass gives these tests a suite name of their own, apart from IecSessions on the
// same base.
class DeviceSessions : public DriverDbTest {};
VOLMORA_ON_BOTH_ENGINES(DeviceSessions);

TEST_P(DeviceSessions, ASimulatorRunLeavesValuesServiceRowsAndItsProtocol) {
  AddConnection(1, 0);
  AddDevice(10, kTypeSimulator, 1, "SIM10", "SIMCLOCK=-30");
  AddParam(101, 10, 1, 0);
  AddParam(102, 10, 2, 1800);
  AddServiceParams(150, 10);
  Recorder rec;
  const uint32_t from = Now() - 2 * 3600;
  int64_t opening, opened;  // the session starts in between
  {
    DeviceSession s(rec);
    opening = std::time(nullptr);
    ASSERT_EQ(s.Open(1, ""), kOk) << rec.All();
    opened = std::time(nullptr);
    ASSERT_EQ(s.Poll(10, CurrentAndStored(from, Now())), kOk) << rec.All();
    // The session is ended before the checks on Logs below. Here Finish does it; the test with
    // several devices leaves it to the destructor.
    s.Finish();
  }
  auto current = Archive(101);
  ASSERT_EQ(current.size(), 1u);
  // The expected value is computed from the time found in the archive, so the test needs no fixed
  // clock.
  EXPECT_EQ(current[0].second, SimulatedValue(101, static_cast<uint32_t>(current[0].first)));
  auto stored = Archive(102);
  // Two hours of half-hour intervals give at least three complete ones. At 12:10 the range starts
  // at 10:10 and holds 10:30, 11:00 and 11:30, while 12:00 is still running; at exactly 12:00
  // there are four.
  ASSERT_GE(stored.size(), 3u);
  for (auto [t, v] : stored) {
    EXPECT_EQ(t % 1800, 0);
    EXPECT_GE(t, from);
    EXPECT_EQ(v, SimulatedValue(102, static_cast<uint32_t>(t)));
  }
  // The listener counts only the device's own parameters. The service rows checked next are in the
  // archive without having passed through Value.
  EXPECT_EQ(rec.values, static_cast<int>(current.size() + stored.size()));

  // The service parameters take three numbers in a row from the one given: here 150 holds the
  // clock difference, 151 the marks of the session's start and end, and 152 the result of the
  // device's run. The other tests use the same offsets.
  auto clock = Archive(150);
  ASSERT_EQ(clock.size(), 1u);
  EXPECT_EQ(clock[0].second, -30);
  auto session = Archive(151);
  ASSERT_EQ(session.size(), 2u);
  EXPECT_GE(session[0].first, opening);
  EXPECT_LE(session[0].first, opened);
  EXPECT_EQ(session[0].second, 1);
  // The end mark must be strictly later than the start mark, even when the run takes less than a
  // second.
  EXPECT_GT(session[1].first, session[0].first);
  EXPECT_EQ(session[1].second, kOk);
  auto result = Archive(152);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].first, session[0].first);  // the log view joins them by this mark
  EXPECT_EQ(result[0].second, 1);

  auto devlogs = DevLogs(10);
  ASSERT_EQ(devlogs.size(), 1u);
  EXPECT_EQ(devlogs[0][1], "1");
  EXPECT_EQ(devlogs[0][2], "1");
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0][0], "10");  // one device: under its DevId
  EXPECT_EQ(logs[0][1], std::to_string(session[0].first));
  EXPECT_EQ(logs[0][2], "1");
  EXPECT_NE(logs[0][3].find("device 10 'device 10' (SIM10), simulator"), std::string::npos) << logs[0][3];
  EXPECT_NE(logs[0][3].find("clock difference -30 s"), std::string::npos) << logs[0][3];
}

TEST_P(DeviceSessions, ReadingsGoThroughTheStorageRules) {
  AddConnection(1, 0);
  AddDevice(17, kTypeSimulator, 1, "RULES");
  AddParam(171, 17, 1, 0);
  AddParam(172, 17, 2, 0);
  AddParam(173, 17, 3, 0);
  AddParam(174, 17, 4, 0);
  // The reading is multiplied by Koeff before it is stored, so a simulated value of 2.5 would be
  // archived as 25.
  Exec(cnf_, "UPDATE TB_Objects SET Koeff=10 WHERE ObjId=171");
  Exec(cnf_, "UPDATE TB_Objects SET DisableTrend=1 WHERE ObjId=172");   // not stored
  Exec(cnf_, "UPDATE TB_Objects SET DisableTrend=2 WHERE ObjId=173");   // at the session's start
  Exec(cnf_, "UPDATE TB_Objects SET DcPoint=10 WHERE ObjId=174");       // whole numbers
  Recorder rec;
  DeviceSession s(rec);
  const int64_t opening = std::time(nullptr);
  ASSERT_EQ(s.Open(1, ""), kOk);
  const int64_t opened = std::time(nullptr);
  // Without this pause the reading could fall in the same second as the session's start, and the
  // check that parameter 173 was stored earlier than 171 would fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the reading comes a second later
  PollPlan plan;
  plan.current = true;
  ASSERT_EQ(s.Poll(17, plan), kOk) << rec.All();
  // The session is still open here, so Poll must have stored its values by the time it returns.
  auto koeff = Archive(171);
  ASSERT_EQ(koeff.size(), 1u);
  EXPECT_DOUBLE_EQ(koeff[0].second, 10 * SimulatedValue(171, static_cast<uint32_t>(koeff[0].first)));
  EXPECT_DOUBLE_EQ(rec.last[171].second, koeff[0].second) << "the listener gets the value as stored";
  EXPECT_TRUE(Archive(172).empty());
  // A value that is not stored is still given to the listener. The check uses count because
  // last[172] would itself create the entry.
  EXPECT_EQ(rec.last.count(172), 1u);
  auto moved = Archive(173);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_GE(moved[0].first, opening);
  EXPECT_LE(moved[0].first, opened);
  EXPECT_LT(moved[0].first, koeff[0].first);
  auto rounded = Archive(174);
  ASSERT_EQ(rounded.size(), 1u);
  EXPECT_EQ(rounded[0].second, std::round(SimulatedValue(174, static_cast<uint32_t>(rounded[0].first))));
}

TEST_P(DeviceSessions, ASessionOfSeveralDevicesKeepsItsProtocolUnderTheConnection) {
  AddConnection(3, 0);
  AddDevice(31, kTypeSimulator, 3, "A");
  AddDevice(32, kTypeSimulator, 0, "B", "", 3);  // reached through its second connection
  AddParam(311, 31, 1, 0);
  AddParam(321, 32, 1, 0);
  Recorder rec;
  {
    DeviceSession s(rec);
    ASSERT_EQ(s.Open(3, ""), kOk);
    EXPECT_EQ(s.Devices().size(), 2u);
    EXPECT_EQ(s.Poll(31, CurrentAndStored(0, Now())), kOk) << rec.All();
    EXPECT_EQ(s.Poll(32, CurrentAndStored(0, Now())), kOk) << rec.All();
  }  // the session ends with its object
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  // A session of several devices is logged in one row under 0x20000000 plus the connection number,
  // here 536870915, instead of under a DevId.
  EXPECT_EQ(logs[0][0], std::to_string(0x20000000 + 3));
  EXPECT_EQ(Archive(321).size(), 1u);
}

TEST_P(DeviceSessions, TheSecondConnectionOfADeviceUsesItsSecondSettings) {
  AddConnection(1, 0);
  AddConnection(2, 0);
  AddDevice(20, kTypeSimulator, 1, "S20", "SIMCLOCK=5", 2, "SIMCLOCK=-7");
  AddServiceParams(200, 20);
  for (auto [conn, expected] : {std::pair{1, 5.0}, std::pair{2, -7.0}}) {
    Recorder rec;
    DeviceSession s(rec);
    ASSERT_EQ(s.Open(conn, ""), kOk);
    PollPlan plan;
    plan.current = true;
    ASSERT_EQ(s.Poll(20, plan), kOk) << rec.All();
    s.Finish();
    auto clock = Archive(200);
    ASSERT_FALSE(clock.empty());
    EXPECT_EQ(clock.back().second, expected) << "connection " << conn;
    // The row of this pass is removed so that the next one cannot find it: a second session that
    // stored no clock difference would otherwise be judged by the first one's row.
    Exec(data_, "DELETE FROM Trend WHERE ObjId=200");
  }
}

TEST_P(DeviceSessions, AFailedRunRecordsItsResult) {
  AddConnection(1, 0);
  // The device never answers: each wait is cut off after 20 ms and RETRY=2 allows two attempts,
  // which keeps the test short.
  AddDevice(11, kTypeSimulator, 1, "DEAD", "SIMDEAD=1 RESP=20 RETRY=2");
  AddDevice(12, 77, 1, "NODRIVER");
  AddParam(111, 11, 1, 0);
  AddServiceParams(160, 11);
  AddServiceParams(170, 12);
  Recorder rec;
  {
    DeviceSession s(rec);
    ASSERT_EQ(s.Open(1, ""), kOk);
    // A failed device does not end the session; the next calls still get their own codes.
    EXPECT_EQ(s.Poll(11, CurrentAndStored(0, Now())), kErrNoAnswer);
    EXPECT_EQ(s.Poll(12, CurrentAndStored(0, Now())), kErrNoDriver);
    EXPECT_EQ(s.Poll(99, CurrentAndStored(0, Now())), kErrNoDevice);
  }
  EXPECT_TRUE(Archive(111).empty());
  ASSERT_EQ(Archive(162).size(), 1u);
  EXPECT_EQ(Archive(162)[0].second, kErrNoAnswer);
  // The closing mark of device 11 keeps that device's own result, although device 12 failed later
  // in the same session with another code.
  EXPECT_EQ(Archive(161).back().second, kErrNoAnswer);
  EXPECT_EQ(Archive(172)[0].second, kErrNoDriver);
  auto devlogs = DevLogs(11);
  ASSERT_EQ(devlogs.size(), 1u);
  EXPECT_EQ(devlogs[0][1], "2");
  EXPECT_EQ(devlogs[0][2], "2");
  EXPECT_EQ(devlogs[0][3], "the device does not answer");
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  // Poll(99) failed last, but no device was run for it, so its code does not replace this one.
  EXPECT_EQ(logs[0][2], std::to_string(kErrNoDriver));  // the last failure of a device run
  EXPECT_NE(logs[0][3].find("!: the device does not answer: the clock"), std::string::npos) << logs[0][3];
  // In the protocol "?:" marks an attempt that failed and "!:" the failure that ended the run.
  EXPECT_NE(logs[0][3].find("?: no answer to the clock (attempt 1 of 2)"), std::string::npos) << logs[0][3];
}

TEST_P(DeviceSessions, OnlyMissingIntervalsAreReadWhenAsked) {
  AddConnection(1, 0);
  AddDevice(13, kTypeSimulator, 1, "SMART");
  AddParam(131, 13, 1, 3600);
  // Cuts the time down to the start of the running hour. At 14:20 this gives 14:00 and `from`
  // becomes 8:00, so the complete hours are those beginning at 8:00 to 13:00; the running one is
  // not stored.
  const uint32_t hour = ReduceSecond(Now(), 3600, 0);
  const uint32_t from = hour - 6 * 3600;
  // Three of the six whole hours are there already, with a value the simulator would not give.
  for (uint32_t t : {from, from + 2 * 3600, from + 5 * 3600}) ASSERT_EQ(ODBC_Add2Trend2(data_, 131, t, 0.5, 1), 1);
  // The added rows have to be flushed before the poll looks for gaps in the archive; the flush
  // returns how many it wrote.
  ASSERT_EQ(ODBC_FlushTrend(data_), 3);
  Recorder rec;
  DeviceSession s(rec);
  ASSERT_EQ(s.Open(1, ""), kOk);
  PollPlan plan = CurrentAndStored(from, Now());
  // With current values off, rec.values counts stored intervals alone.
  plan.current = false;
  plan.smart = true;
  ASSERT_EQ(s.Poll(13, plan), kOk) << rec.All();
  auto rows = Archive(131);
  ASSERT_EQ(rows.size(), 6u);
  for (auto [t, v] : rows) {
    bool kept = t == from || t == from + 2 * 3600 || t == from + 5 * 3600;
    // A kept hour still shows 0.5, which proves it was not overwritten; a filled one shows the
    // simulator's value.
    EXPECT_EQ(v, kept ? 0.5 : SimulatedValue(131, static_cast<uint32_t>(t))) << t - from;
  }
  EXPECT_EQ(rec.values, 3);
  // Nothing missing: nothing is read.
  rec.values = 0;
  // Having nothing to read counts as success, not as a failure.
  ASSERT_EQ(s.Poll(13, plan), kOk);
  EXPECT_EQ(rec.values, 0);
  EXPECT_NE(rec.All().find("nothing to read"), std::string::npos);
}

TEST_P(DeviceSessions, ListedIntervalsAloneAreKept) {
  AddConnection(1, 0);
  AddDevice(14, kTypeSimulator, 1, "LISTED");
  AddParam(141, 14, 1, 1800);
  AddParam(142, 14, 2, 1800);
  const uint32_t half = ReduceSecond(Now(), 1800, 0);
  Recorder rec;
  DeviceSession s(rec);
  ASSERT_EQ(s.Open(1, ""), kOk);
  PollPlan plan;
  plan.stored = true;
  // The range covers ten complete half hours, so both parameters would have data to give; only the
  // list below narrows it to two values.
  plan.from = half - 10 * 1800;
  plan.to = Now();
  plan.all_params = false;
  // The key is the 2 passed as the third argument of AddParam for parameter 142, not its ObjId.
  // Parameter 141 has no entry and, with all_params off, is left out.
  plan.params[2].starts = {half - 4 * 1800, half - 2 * 1800};
  ASSERT_EQ(s.Poll(14, plan), kOk) << rec.All();
  EXPECT_TRUE(Archive(141).empty());
  auto rows = Archive(142);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, half - 4 * 1800);
  EXPECT_EQ(rows[1].first, half - 2 * 1800);
}

TEST_P(DeviceSessions, TheModemsLongestConnectionTimeEndsTheSession) {
  AddModem(5, 'L', 9, 9600, "127.0.0.1", 1);  // Lim2 = 1 s
  AddConnection(1, 5);
  AddDevice(15, kTypeSimulator, 1, "SLOW", "SIMDELAY=60000");
  AddParam(151, 15, 1, 0);
  AddServiceParams(155, 15);
  Recorder rec;
  DeviceSession s(rec);
  ASSERT_EQ(s.Open(1, ""), kOk);
  EXPECT_EQ(s.TimeLimit(), 1);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Poll(15, CurrentAndStored(0, Now())), kErrTimeLimit);
  // Far sooner than the simulator's minute for an answer, however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  // The result row, 155 + 2, is already there although the session has not been finished.
  EXPECT_EQ(Archive(157)[0].second, kErrTimeLimit);
}

TEST_P(DeviceSessions, AStopFromAnotherThreadEndsTheRun) {
  AddConnection(1, 0);
  // The answer would take 20 s, so a stop after 200 ms arrives while the driver is still waiting.
  AddDevice(16, kTypeSimulator, 1, "STOP", "SIMDELAY=20000");
  AddParam(161, 16, 1, 0);
  Recorder rec;
  DeviceSession s(rec);
  ASSERT_EQ(s.Open(1, ""), kOk);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.Stop();
  });
  // This must stay an EXPECT: a failing ASSERT would leave the test before the join, and
  // destroying a thread that is still joinable terminates the whole program.
  EXPECT_EQ(s.Poll(16, CurrentAndStored(0, Now())), kErrAborted);
  stopper.join();
  EXPECT_TRUE(Archive(161).empty());
}

TEST_P(DeviceSessions, OpenRefusesWhatItCannotServe) {
  Recorder rec;
  DeviceSession a(rec);
  EXPECT_EQ(a.Open(404, ""), kErrNoConnection);
  AddConnection(1, 0);
  DeviceSession b(rec);
  EXPECT_EQ(b.Open(1, "another-server"), kErrServer);
  char host[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is cut
  // off.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  DeviceSession c(rec);
  EXPECT_EQ(c.Open(1, host), kOk) << "this machine's own name";

  // A data store that cannot be reached is reported once, named once.
  auto store = vos::InstallationKeyStore();
  // SQLite creates a missing file but not missing folders, so opening this store fails whichever
  // engine the test runs on. The sessions above were opened before the setting changed.
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Connection.Volmora",
                        vos::RegValue::Text("Driver=SQLite3;Database=" + Home() + "/no/such/folder/data.db")));
  rec.messages.clear();
  DeviceSession d(rec);
  EXPECT_EQ(d.Open(1, ""), kErrDatabase);
  ASSERT_FALSE(rec.messages.empty());
  const std::string& text = rec.messages.back().second;
  // rfind from position 0 tests for a prefix; the search from position 1 then makes sure that the
  // name is not repeated.
  EXPECT_EQ(text.rfind("Volmora: ", 0), 0u) << text;
  EXPECT_EQ(text.find("Volmora: ", 1), std::string::npos) << text;
}

// ---- The IEC 62056-21 meter as a peer --------------------------------------------------------

class IecSessions : public DriverDbTest {
 protected:
  // A meter device with the registers 1.8.0 and 32.7 and the service parameters.
  void AddMeter(int dev, int conn, const std::string& settings) {
    // Numbers follow from the device: 40 gets registers 401 and 403 and service parameters 405 to
    // 407. 402 stays free, and the billing test uses that place for its own parameter, 462 of
    // device 46.
    AddDevice(dev, kTypeIec62056, conn, "M" + std::to_string(dev), settings);
    AddParam(dev * 10 + 1, dev, 1, 0);
    AddParam(dev * 10 + 3, dev, 13, 0);
    AddServiceParams(dev * 10 + 5, dev);
  }
  // Returns the code of Open if that fails, otherwise the code of Poll. The default plan is built
  // anew at each call, so its end is the time of the call.
  int Run(int conn, int dev, Recorder* rec, PollPlan plan = CurrentAndStored(0, Now())) {
    DeviceSession s(*rec);
    int r = s.Open(conn, "");
    if (r != kOk) return r;
    r = s.Poll(dev, plan);
    s.Finish();
    return r;
  }
};
VOLMORA_ON_BOTH_ENGINES(IecSessions);

TEST_P(IecSessions, AReadoutOverTcp) {
  // Port 0 lets the system choose a free port, which meter.Port() then gives to the modem.
  PythonMeter meter({"--tcp", "0", "--clock-offset", "-90"});
  AddModem(1, 'L', meter.Port(), 0, "127.0.0.1");
  AddConnection(1, 1);
  AddMeter(40, 1, "RESP=2000");
  Recorder rec;
  ASSERT_EQ(Run(1, 40, &rec), kOk) << rec.All() << meter.Log();
  EXPECT_EQ(Archive(401).at(0).second, 123.456);
  EXPECT_EQ(Archive(403).at(0).second, 230.4);
  // Both clocks count whole seconds and are read at slightly different moments, hence the
  // tolerance of 2 s.
  EXPECT_NEAR(Archive(405).at(0).second, -90, 2);
  EXPECT_EQ(Archive(407).at(0).second, kOk);
  // Both registers and the clock come from a single sign-on and a single readout.
  EXPECT_EQ(meter.Count("signon /?!"), 1);
  EXPECT_EQ(meter.Count("ack 050"), 1);
  EXPECT_EQ(meter.Count("readout"), 1);
  EXPECT_NE(rec.All().find("meter VLM \\2METER"), std::string::npos) << rec.All();
}

// A poll from a start relative to today (the default, two days back) still stores the last
// monthly billing value: a monthly parameter's range reaches back to its month's start.
TEST_P(IecSessions, ThePollsDefaultRangeReachesTheLastBillingReset) {
  const uint32_t from = ScanDate("DAY2");
  const uint32_t month = ReduceSecond(from, 2, 0);  // the local start of the month of DAY2
  SYSTEMTIME st;
  Second2SystemTime(month, &st);
  char reset[32];
  // The reset time is written as year, month, day, hour and minute with two digits each: 1 March
  // 2025 becomes 2503010000.
  std::snprintf(reset, sizeof reset, "0.1.0*01=%02u%02u%02u0000", st.wYear % 100u, st.wMonth, st.wDay);
  PythonMeter meter({"--tcp", "0", "--set", "1.8.0*01=00100.000", "--set", reset});
  AddModem(6, 'L', meter.Port(), 0, "127.0.0.1");
  AddConnection(6, 6);
  AddMeter(46, 6, "RESP=2000");
  AddParam(462, 46, 1, 2);  // 1.8.0, monthly: its billing values
  PollPlan plan = CurrentAndStored(from, Now());
  // This lets the monthly parameter reach back before `from`. On the 15th, DAY2 is the 13th, while
  // the billing value is stored at the 1st; by the plain range it would be too early.
  plan.relative_from = true;
  Recorder rec;
  ASSERT_EQ(Run(6, 46, &rec, plan), kOk) << rec.All() << meter.Log();
  auto billing = Archive(462);
  ASSERT_EQ(billing.size(), 1u) << rec.All();
  EXPECT_EQ(billing[0].first, month);
  EXPECT_EQ(billing[0].second, 100);
}

TEST_P(IecSessions, AReadoutOverASerialLineWithABadCheckCharacterIsRepeated) {
  // The cable is declared before the meter, so it is destroyed after it and the meter never
  // outlives its line.
  SocatPair cable;
  MapAsCom(cable.Near(), 9);
  PythonMeter meter({"--tty", cable.Far(), "--bad-bcc", "1", "--address", "77"});
  AddModem(2, 'N', 9, 300, "");
  AddConnection(2, 2);
  AddMeter(41, 2, "RESP=1500 ADDR=77");
  Recorder rec;
  ASSERT_EQ(Run(2, 41, &rec), kOk) << rec.All() << meter.Log();
  // The readout with the bad check character is not asked for again by itself: the driver starts
  // over from the sign-on, which gives two sign-ons, one bad block and one good readout.
  EXPECT_EQ(meter.Count("signon /?77!"), 2);
  EXPECT_EQ(meter.Count("bad-bcc"), 1);
  EXPECT_EQ(meter.Count("readout"), 1);
  EXPECT_EQ(Archive(411).at(0).second, 123.456);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0][3].find("?: readout: bad block check character (attempt 1 of 3)"), std::string::npos) << logs[0][3];
  EXPECT_NE(logs[0][3].find("line open: ASYNC/COM:9/SPEED:300"), std::string::npos) << logs[0][3];
}

TEST_P(IecSessions, ASilentMeterIsAskedAgainThenReported) {
  SocatPair cable;
  MapAsCom(cable.Near(), 8);
  // The meter would ignore five sign-ons, more than the two that RETRY=2 allows, so it cannot
  // answer within this run.
  PythonMeter meter({"--tty", cable.Far(), "--silent", "5"});
  AddModem(3, 'N', 8, 9600, "");
  AddConnection(3, 3);
  AddMeter(42, 3, "RESP=300 RETRY=2");
  Recorder rec;
  EXPECT_EQ(Run(3, 42, &rec), kErrNoAnswer) << rec.All();
  EXPECT_EQ(meter.Count("silent"), 2);
  EXPECT_TRUE(Archive(421).empty());
  EXPECT_EQ(Archive(427).at(0).second, kErrNoAnswer);
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0][2], std::to_string(kErrNoAnswer));
  EXPECT_NE(logs[0][3].find("!: readout: no answer within 300 ms (attempt 2 of 2)"), std::string::npos) << logs[0][3];
}

TEST_P(IecSessions, ALineThatCannotOpenIsReported) {
  const int port = testing_support::FreeTcpPort();  // nothing listens there
  AddModem(4, 'L', port, 0, "127.0.0.1");
  AddConnection(4, 4);
  AddMeter(43, 4, "");
  Recorder rec;
  EXPECT_EQ(Run(4, 43, &rec), kErrLineOpen);
  EXPECT_EQ(Archive(437).at(0).second, kErrLineOpen);
  // Which line (connection, modem, link) and why.
  const std::string said = rec.All();
  // The space after the number keeps a text about connection 40 from matching.
  EXPECT_NE(said.find("connection 4 "), std::string::npos) << said;
  EXPECT_NE(said.find("modem 4 (L port " + std::to_string(port) + " at 127.0.0.1)"), std::string::npos) << said;
  EXPECT_NE(said.find("TCP:" + std::to_string(port) + "/SOCKET:127.0.0.1: "), std::string::npos) << said;
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
  AddConnection(5, 0);  // no modem at all
  AddMeter(44, 5, "");
  // The simulator runs on a connection without a modem, as in the tests above, but a driver that
  // needs a line cannot. The recorder still holds the first run's messages, so the text searched
  // for names connection 5.
  EXPECT_EQ(Run(5, 44, &rec), kErrLineOpen);
  EXPECT_NE(rec.All().find("connection 5 has no modem"), std::string::npos);
}

}  // namespace
