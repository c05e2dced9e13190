// The AIN emulator started as its service row, read by a reading program in python
// (tests/ain_reader.py) over TCP after it set the line on the Moxa control port, on both
// database engines: identification, classes byte for byte, the load profile from the archive
// across the spring change of the clock, reads past the data, a continue with nothing left, the
// poll job of a meter whose data is not current (one at a time, stopped with the service), the
// time-out of a connection that the loop sleeps until, a data port that another program holds, an
// idle emulator that does not wake, and the settings errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/tests/job_stand_in.h"
#include "protocols/ain/ain.h"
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
using Bytes = std::vector<uint8_t>;

// 2026-03-30 10:15:00 CEST (08:15 UTC), the Monday after the spring change.
constexpr uint32_t kNow = 1774858500;
// The emulator's clock: TestNow, held, or running on from it with the real time since RunningFrom
// (steady milliseconds; 0 while it is held).
std::atomic<uint32_t> TestNow{kNow};
std::atomic<int64_t> RunningFrom{0};
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
uint32_t TestClock() {
  int64_t from = RunningFrom.load();
  return TestNow.load() + (from == 0 ? 0 : static_cast<uint32_t>((SteadyMs() - from) / 1000));
}
// The context switches of a thread of this process so far: one for every time it went to sleep
// and was woken, and every time it was preempted.
long Switches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long n = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      n += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return n;
}

// UTC marks.
uint32_t Utc(int y, int mo, int d, int h, int mi) { return static_cast<uint32_t>(testing_support::Utc(y, mo, d, h, mi)); }

std::string Hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (uint8_t c : b) {
    std::snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

Bytes WithCrc(Bytes b) {
  uint16_t crc = vain::CRC(b.data(), b.size());
  b.push_back(static_cast<uint8_t>(crc >> 8));
  b.push_back(static_cast<uint8_t>(crc));
  return b;
}

void Append(Bytes* b, std::initializer_list<int> bytes) {
  for (int v : bytes) b->push_back(static_cast<uint8_t>(v));
}
void Zeros(Bytes* b, int n) { b->insert(b->end(), static_cast<size_t>(n), 0); }
void Sum(Bytes* b, size_t from) { b->push_back(vain::CheckSum(b->data() + from, b->size() - from)); }

// The poll job of the device drivers, replaced: it records its query document and holds until
// released, or until the job is stopped.
struct PollGate {
  std::mutex lock;
  std::condition_variable cv;
  int calls = 0;
  bool released = false;
  bool aborted = false;
  std::string document;
} Gate;

int HeldPoll(dbtest::JobInHand& job) {
  std::unique_lock<std::mutex> l(Gate.lock);
  ++Gate.calls;
  Gate.document = ReadFile(job.InputPath());
  Gate.cv.notify_all();
  while (!Gate.released) {
    Gate.cv.wait_for(l, 50ms);
    l.unlock();
    bool going = job.Tick();
    l.lock();
    if (!going) {
      Gate.aborted = true;
      break;
    }
  }
  return 1;
}

class AinService : public emulator_testing::EmulatorService {
 protected:
  AinService() : EmulatorService("AIN", &vain::Clock, TestClock, AIN_READER) {}

  void SetUp() override {
    EmulatorService::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TestNow = kNow;
    RunningFrom = 0;
    {
      std::lock_guard<std::mutex> l(Gate.lock);
      Gate.calls = 0;
      Gate.released = Gate.aborted = false;
      Gate.document.clear();
    }
    held_poll_.emplace(vcommon::kXmlPoll, HeldPoll);
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> l(Gate.lock);
      Gate.released = true;
      Gate.cv.notify_all();
    }
    EmulatorService::TearDown();
    held_poll_.reset();
  }

  std::string SettingsPath() { return Home() + "/Settings/abbsim.xml"; }

  void WriteSettings(const std::string& body, const std::string& link_attr) {
    WriteFile(SettingsPath(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml>\n<profile>\n<abbsim" +
                                  link_attr + ">\n" + body + "</abbsim>\n</profile>\n</volmoraxml>\n");
    // The file's date shows in class 9: 2026-03-07 noon, local time.
    struct tm tm {};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    struct timeval tv[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
    ASSERT_EQ(::utimes(SettingsPath().c_str(), tv), 0);
  }

  void SetCurrent(int handle, uint32_t oid, double v) {
    Exec(handle, "DELETE FROM Current WHERE ObjId=" + std::to_string(oid));
    Exec(handle, "INSERT INTO Current (ObjId, DT, Val) VALUES (" + std::to_string(oid) + ", " +
                     std::to_string(kNow - 60) + ", " + std::to_string(v) + ")");
  }

  // Passports of the meter's parameters (one device), archive and current values.
  void FillDatabases() {
    int cnf = Open("VolmoraCNF");
    Exec(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (1, 'AIN source', 'SN-AIN', 7)");
    for (int oid : {101, 102, 201, 202, 203, 204, 205, 301}) {  // 204 and 205 have no values
      Exec(cnf, "INSERT INTO TB_Objects (ObjId,Name,Type,DevId,MemInd,Period,DimId) VALUES (" + std::to_string(oid) +
                    ", 'p', 0, 1, " + std::to_string(1000 + oid) + ", 1800, 0)");
    }
    int data = Open("Volmora");
    // Channel 1 (oid 101, koef 1): Saturday 28th (winter): 00:00 and 23:30 local; Sunday 29th
    // (the change at 02:00): two values in 02:00..02:30 UTC+1 = 01:00..01:30 UTC; Monday 30th
    // (summer): 23:00 UTC on the 29th (01:00 local) and 06:00 UTC (08:00 local), the newest.
    Add(data, 101, Utc(2026, 3, 27, 23, 0), 12.34);
    Add(data, 101, Utc(2026, 3, 28, 22, 30), 1.0);
    Add(data, 101, Utc(2026, 3, 29, 1, 0), 0.5);
    Add(data, 101, Utc(2026, 3, 29, 1, 10), 0.32);
    Add(data, 101, Utc(2026, 3, 29, 22, 30), 9.0);  // the hour the clock skips: in no day
    Add(data, 101, Utc(2026, 3, 29, 23, 0), 2.0);
    Add(data, 101, Utc(2026, 3, 30, 6, 0), 3.0);
    // Channel 2 (oid 102, koef 2): an overflow on the 28th, a negative value today.
    Add(data, 102, Utc(2026, 3, 28, 22, 0), 5000.0);
    Add(data, 102, Utc(2026, 3, 30, 6, 0), -1.5);
    // Values at the start of today (00:00 CEST = 22:00 UTC on the 29th) for class 12; 203 has none.
    uint32_t today = Utc(2026, 3, 29, 22, 0);
    Add(data, 201, today, 100.5);
    Add(data, 202, today, 200.0);
    Add(data, 301, today, 3.0);
    Add(data, 203, today - 1800, 1.0);
    SetCurrent(data, 201, 1.5);
    SetCurrent(data, 202, 2.25);
    SetCurrent(data, 301, 7.0);
  }

  _task* Start() { return EmulatorService::Start("SERVICE=AIN PORT=2"); }

  std::string OperatorLog() { return ReadFile(vcore::OperatorLogPath()); }

  ZoneGuard zone_{kZoneCet};
  std::optional<dbtest::JobStandIn> held_poll_;
};

const char* kMeters =
    "<meter serial=\"12345678\" devnum=\"5\" period=\"30\" uke=\"0.1\" query=\"1\""
    " user=\"a user name that is far longer than thirty-one characters\">\n"
    "  <text>ignored</text>\n"
    "  <lp n=\"1\" oid=\"101\" flg=\"1\"/>\n"
    "  <lp n=\"2\" oid=\"102\" flg=\"1\" koef=\"2\"/>\n"
    "  <lp n=\"3\" oid=\"999\" flg=\"1\"/>\n"  // no passport: dropped
    "  <blk n=\"1\" oid1=\"201\" oid2=\"202\" cf=\"1\"/>\n"
    "  <ekv oid1=\"301\"/>\n"
    "</meter>\n"
    "<meter serial=\"6\" devnum=\"6\" query=\"5\">\n"
    "  <lp n=\"1\" oid=\"101\" flg=\"1\"/>\n"
    "  <blk n=\"1\" oid1=\"201\" oid2=\"203\" cf=\"1\"/>\n"
    "</meter>\n"
    "<meter serial=\"8\" devnum=\"8\">\n"
    "  <lp n=\"4\" oid=\"204\" flg=\"1\"/>\n"
    "  <lp n=\"7\" oid=\"205\" flg=\"3\"/>\n"
    "</meter>\n"
    "<meter serial=\"7\" devnum=\"7\" query=\"3\" oid=\"101\">\n"
    "  <lp n=\"1\" oid=\"102\" flg=\"1\"/>\n"
    "  <blk n=\"2\" oid1=\"201\" cf=\"1\"/>\n"
    "  <ekv oid2=\"301\" koef=\"1\"/>\n"
    "</meter>\n";

std::string Step(const std::string& body) { return "{" + body + "}"; }

// Class 2 as the meter lays it out, for serial 12345678 and the cf of blocks 1..4.
Bytes Class2(int cf1, int cf2, int cf3, int cf4) {
  Bytes d;
  Append(&d, {0x00, 0x12, 0x34, 0x56, 0x78});
  for (char c : std::string("volmora       ")) d.push_back(static_cast<uint8_t>(c));
  Append(&d, {0x00, 0x03});
  Zeros(&d, 5);
  Append(&d, {0x80, 0x0C});
  Zeros(&d, 2);
  Append(&d, {0x01});
  Zeros(&d, 18);
  Append(&d, {0x05, 0x08});
  Sum(&d, 0);
  Append(&d, {0x01, cf1, cf2, 0x00, 0x80, 0x8C, 0x1C, 0x05, 0x00, 0xE4});
  Zeros(&d, 11);
  Append(&d, {0x80});
  Zeros(&d, 10);
  Append(&d, {cf3, cf4});
  Zeros(&d, 4);
  Append(&d, {0x80});
  Zeros(&d, 5);
  Append(&d, {0x03, 0x80});
  Zeros(&d, 5);
  Sum(&d, 0);
  return d;
}

// A 7-byte energy value in a 366-byte layout.
void PutEnergy(Bytes* d, size_t at, std::initializer_list<int> bcd) {
  size_t i = at;
  for (int v : bcd) (*d)[i++] = static_cast<uint8_t>(v);
}

TEST_P(AinService, AReadingProgramReadsIdentificationRegistersAndProfile) {
  FillDatabases();
  WriteSettings(kMeters, " link=\"" + Link() + "\"");
  _task* t = Start();
  ASSERT_NE(t, nullptr);

  std::string who5 = Hex(WithCrc({0x02, 0xFE, 0x08, 0x13, 0x21, 0, 0, 0, 0x10, 0, 0, 0, 0}));
  Bytes class0;
  Append(&class0, {0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x10, 0x00, 0x00, 0x1E, 0x0F, 0x02, 0x02, 0x1A, 0x00, 0x01,
                   0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01});
  Zeros(&class0, 15);
  Sum(&class0, 0);
  Bytes class2 = Class2(1, 0, 0, 0);
  Bytes class9 = {0x21};
  Zeros(&class9, 23);
  Append(&class9, {0x80, 0, 0, 0x26, 0x03, 0x30, 0x10, 0x15, 0x00, 0, 0, 0x26, 0x03, 0x30, 0x26, 0x03, 0x07});
  Zeros(&class9, 7);
  Bytes class10 = {0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0};
  // Class 11: 1.5 and 2.25 x 10^2 x 10^6 in block 1; the ekv koef is 0.
  Bytes class11(366, 0);
  PutEnergy(&class11, 0, {0x00, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00});
  PutEnergy(&class11, 21, {0x00, 0x00, 0x02, 0x25, 0x00, 0x00, 0x00});
  // Class 12: the values at the start of today; the ekv value without its koef.
  Bytes class12(368, 0);
  class12[0] = class12[1] = 0x10;
  PutEnergy(&class12, 2 + 0, {0x00, 0x01, 0x00, 0x50, 0x00, 0x00, 0x00});
  PutEnergy(&class12, 2 + 21, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
  PutEnergy(&class12, 2 + 357, {0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
  Bytes class14 = {0x00, 0x00, 0x00, 0x01, 0x1E, 0x00, 0xC6, 0x64, 0x02, 0x01, 0x01, 0, 0, 0, 0, 0, 0};
  Zeros(&class14, 24);
  Sum(&class14, 0);

  // The load profile of 3 days, two channels (slot 3 was dropped), up to the newest stored time
  // (06:00 UTC today = interval 14 of today, whose intervals start at 01:00 local summer time).
  auto day = [](int intervals) { return std::vector<std::vector<int>>(intervals, std::vector<int>{0x7FFF, 0x7FFF}); };
  auto sat = day(48), sun = day(48), mon = day(15);
  sat[0][0] = 123;    // 12.34 / 0.1
  sat[47][0] = 10;
  sat[46][1] = 32766; // 5000 x 2 / 0.1, cut
  sun[4][0] = 8;      // 0.5 + 0.32 in one interval
  mon[0][0] = 20;
  mon[14][0] = 30;
  mon[14][1] = 30;    // |-1.5 x 2| / 0.1
  auto words = [](const std::vector<std::vector<int>>& d) {
    std::string s = "[";
    for (size_t i = 0; i < d.size(); ++i) {
      s += (i ? ",[" : "[") + std::to_string(d[i][0]) + "," + std::to_string(d[i][1]) + "]";
    }
    return s + "]";
  };
  std::string profile = "{\"channels\":2,\"period\":30,\"days\":["
                        "{\"date\":[26,3,28],\"flag\":28,\"words\":" + words(sat) + "},"
                        "{\"date\":[26,3,29],\"flag\":4,\"words\":" + words(sun) + "},"
                        "{\"date\":[26,3,30],\"flag\":9,\"words\":" + words(mon) + "}]}";

  std::string steps =
      // No meter chosen yet: the read is ignored.
      Step("\"op\":\"raw\",\"hex\":\"" + Hex(WithCrc({0x02, 0x05, 0, 0, 0, 0, 0, 0})) + "\"") + "," +
      Step("\"op\":\"who\",\"devnum\":9") + "," +                             // not configured: silent
      Step("\"op\":\"who\",\"devnum\":5,\"answer\":\"" + who5 + "\"") + "," +
      Step("\"op\":\"password\",\"text\":\"secret\",\"answer\":\"" + Hex(WithCrc({0x02, 0x18, 0x00, 0x00})) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":0,\"status\":0,\"lengths\":[168],\"seq\":226,\"data\":\"" + Hex(class0) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":2,\"status\":0,\"lengths\":[64,168],\"data\":\"" + Hex(class2) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":2,\"ofs\":5,\"len\":14,\"data\":\"" + Hex(Bytes(class2.begin() + 5, class2.begin() + 19)) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":0,\"ofs\":30,\"len\":20,\"data\":\"" + Hex(Bytes(class0.begin() + 30, class0.end())) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":0,\"ofs\":50,\"len\":0,\"lengths\":[128],\"data\":\"\"") + "," +
      Step("\"op\":\"continue\",\"answer\":\"" + Hex(WithCrc({0x02, 0x05, 0x00, 0xE2, 0x80})) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":5,\"status\":6,\"seq\":226") + "," +
      Step("\"op\":\"read\",\"cls\":8,\"data_prefix\":\"020002120400ff08\",\"data_length\":64") + "," +
      Step("\"op\":\"read\",\"cls\":9,\"data\":\"" + Hex(class9) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":10,\"data\":\"" + Hex(class10) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":11,\"lengths\":[64,64,64,64,64,174],\"data\":\"" + Hex(class11) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":12,\"data\":\"" + Hex(class12) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":14,\"data\":\"" + Hex(class14) + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":16,\"data\":\"00000000000000\"") + "," +
      Step("\"op\":\"read\",\"cls\":17,\"len\":3,\"seq\":[0,16,32,48,64,80,96,112],\"profile\":" + profile) + "," +
      // A frame with a broken CRC, and two frames in one write: only the second two are answered.
      Step("\"op\":\"raw\",\"hex\":\"0218060001050000\"") + "," +
      Step("\"op\":\"raw\",\"hex\":\"" + Hex(WithCrc({0x02, 0x18, 0x06, 0x00, 0x01, 0x05})) +
           Hex(WithCrc({0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10})) + "\",\"answers\":[\"" + who5 + "\",\"" +
           Hex(WithCrc({0x02, 0x05, 0x00, 0xE2, 0x87, 0, 0, 0, 0, 0, 0, 0})) + "\"]") + "," +
      // Nothing stored for the meter's two channels: the newest time is 0, so the answer holds
      // the header of the first day only.
      Step("\"op\":\"who\",\"devnum\":8,\"answer\":\"" + who5 + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":17,\"len\":2,\"lengths\":[134],\"seq\":0,\"profile\":"
           "{\"channels\":2,\"period\":30,\"days\":[{\"date\":[26,3,29],\"flag\":4,\"words\":[]}]}") + "," +
      Step("\"op\":\"read\",\"cls\":14,\"data_prefix\":\"000000011e00c66402000000010000030000\"") + "," +
      // The meter that refuses incomplete or old data.
      Step("\"op\":\"who\",\"devnum\":6,\"answer\":\"" + who5 + "\"") + "," +
      Step("\"op\":\"read\",\"cls\":12,\"status\":6") + "," +
      Step("\"op\":\"read\",\"cls\":17,\"len\":1,\"status\":6") + "," +
      Step("\"op\":\"terminate\"") + "," +
      // Ignored again after the terminate: the who-are-you that follows is the next answer.
      Step("\"op\":\"raw\",\"hex\":\"" + Hex(WithCrc({0x02, 0x05, 0, 0, 0, 0, 0, 0})) + "\"") + "," +
      Step("\"op\":\"who\",\"devnum\":5,\"answer\":\"" + who5 + "\"");
  RunResult r = Reader(steps);
  std::string console = Console(t);
  EXPECT_EQ(r.status, 0) << r.out << r.err << console;

  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%AIN"), "ABB AIN Simulator on '" + Link() + "'");
  EXPECT_TRUE(WaitFor([&] { return Console(t).find("data  OnNONSTD() COM.SPEED=19200") != std::string::npos; }, 30s))
      << Console(t);
  console = Console(t);
  for (const char* text : {"data  OnCONNECT()", "<Who are you? devnum=9>", "<devnum=9 not supported>", "<password check>",
                           "<read class 2 OFS=5 LEN=14>", "not supported :(", "LP query for 3 days", "checksum error!",
                           "<Continue read>", "DATA ABSENT!", "NAK, data not actual", "<terminate session>", "<ignore>",
                           "** ** ** ** ** **"}) {
    EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
  }
  EXPECT_EQ(console.find("73 65 63 72 65 74"), std::string::npos) << "the password shows in the trace";
  std::string log = OperatorLog();
  EXPECT_NE(log.find("[AINSIM] Отрицательное значение ГН (meter serial=12345678 / lp n=2"), std::string::npos) << log;
  EXPECT_NE(log.find("[AINSIM] Переполнение элемента ГН (meter serial=12345678 / lp n=2"), std::string::npos) << log;
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%AIN%STATE") == "DISCONNECTED"; }, 30s));
  EXPECT_NE(Value("VOLMORAHOST%SERVICES%AIN%Counters"), "(none)");
  std::lock_guard<std::mutex> l(Gate.lock);
  EXPECT_EQ(Gate.calls, 0);  // no meter asked for a poll
}

TEST_P(AinService, AMeterWithOldDataStartsOnePollJobAndTheServiceStopsIt) {
  FillDatabases();
  WriteSettings(kMeters, " link=\"" + Link() + "\"");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  std::string who7 = Hex(WithCrc({0x02, 0xFE, 0x08, 0x13, 0x21, 0, 0, 0, 0x10, 0, 0, 0, 0}));
  std::string steps = Step("\"op\":\"who\",\"devnum\":7,\"answer\":\"" + who7 + "\"") + "," +
                      Step("\"op\":\"who\",\"devnum\":7,\"answer\":\"" + who7 + "\"") + "," +
                      Step("\"op\":\"read\",\"cls\":11,\"status\":6");
  RunResult r = Reader(steps);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  {
    std::unique_lock<std::mutex> l(Gate.lock);
    ASSERT_TRUE(Gate.cv.wait_for(l, 60s, [] { return Gate.calls > 0; }));
    EXPECT_EQ(Gate.calls, 1);
    // The query names the device by serial number and every parameter by its MemInd.
    for (const char* text : {"<query>", "serialnumb=\"SN-AIN\"", "memind=\"1101\"", "memind=\"1102\"",
                             "memind=\"1201\"", "memind=\"1301\"", "from="}) {
      EXPECT_NE(Gate.document.find(text), std::string::npos) << text << "\n" << Gate.document;
    }
  }
  EXPECT_NE(Console(t).find("Device query"), std::string::npos);
  EXPECT_NE(Console(t).find("--- Time marker in DB Volmora is '2026/03/30 08:00'"), std::string::npos) << Console(t);
  // The service ends while the job holds: the job is asked to stop and waited for.
  TaskTerminate(t);
  EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 60s));
  std::lock_guard<std::mutex> l(Gate.lock);
  EXPECT_TRUE(Gate.aborted);
  EXPECT_EQ(Gate.calls, 1);
}

// The loop sleeps until the connection's time-out is due and closes it then, with nothing else to
// wake it: once the clock has jumped to three seconds before the time-out and runs on, and a
// message has made the loop look at it, the close comes by itself.
TEST_P(AinService, AConnectionIsClosedAfterItsTimeOut) {
  WriteSettings("<meter serial=\"1\"/>\n", " link=\"TCP:" + std::to_string(data_port_) + "/SOCKET:*\"");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTcp(data_port_)) >= 0; }, 60s));
  ASSERT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%AIN%STATE") == "OPENED"; }, 30s));
  TestNow = kNow + 297;
  RunningFrom = SteadyMs();
  ASSERT_EQ(SendMsg(t, "", 0, 0), 1);
  std::string got = ReceiveFor(fd, 60s, 1);  // ends when the emulator closes the connection
  EXPECT_GE(TestClock(), kNow + 301u) << "closed before its time-out";
  char b;
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
  ::close(fd);
  EXPECT_TRUE(WaitFor([&] { return OperatorLog().find("[AINSIM] РАССОЕДИНЕНИЕ по тайм-ауту Dat-порта") != std::string::npos; }, 30s))
      << OperatorLog();
  // The link is opened again for the next reader.
  EXPECT_TRUE(WaitFor([&] {
    int again = ConnectTcp(data_port_);
    if (again < 0) return false;
    ::close(again);
    return true;
  }, 60s));
}

TEST_P(AinService, APortThatAnotherHoldsIsLoggedOnceTriedEverMoreSlowlyAndTakenWhenFree) {
  int port = 0;
  int holder = ListenLoopback(&port);
  ASSERT_GE(holder, 0);
  data_port_ = port;
  WriteSettings("<meter serial=\"1\"/>\n", " link=\"TCP:" + std::to_string(port) + "/SOCKET:*\"");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  const std::string told = "не открывается";
  ASSERT_TRUE(WaitFor([&] { return OperatorLog().find(told) != std::string::npos; }, 60s)) << OperatorLog();
  // Every attempt is traced on the console with the pause before the next one, which doubles.
  const std::string attempt = "Vopen('TCP:" + std::to_string(port) + "/SOCKET:*') return ";
  auto pauses = [&] {
    std::vector<int> seconds;
    std::string c = Console(t);
    for (size_t at = c.find(attempt); at != std::string::npos; at = c.find(attempt, at + 1)) {
      size_t next = c.find("; next try in ", at);
      if (next != std::string::npos) seconds.push_back(std::atoi(c.c_str() + next + 14));
    }
    return seconds;
  };
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return pauses().size() >= 4; }, 60s)) << Console(t);
  const auto fourth = std::chrono::steady_clock::now();
  std::vector<int> seen = pauses();
  seen.resize(4);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 8})) << Console(t);
  // Seven seconds pass between the first attempt and the fourth (a little less as seen from here).
  EXPECT_GE(fourth - first, 6s);
  ::close(holder);
  int fd = -1;
  EXPECT_TRUE(WaitFor([&] { return (fd = ConnectTcp(port)) >= 0; }, 60s));
  if (fd >= 0) ::close(fd);
  // Opened on a later try; the failure was told once, with how the attempts go, and so was the
  // open.
  std::string log = OperatorLog();
  EXPECT_EQ(log.find(told), log.rfind(told)) << log;
  EXPECT_NE(log.find("; повтор через 1, 2, 4, 8 с, затем каждые 10 с"), std::string::npos) << log;
  EXPECT_TRUE(WaitFor([&] { return OperatorLog().find("Dat-порт 'TCP:" + std::to_string(port) + "/SOCKET:*' открыт") != std::string::npos; }, 10s))
      << OperatorLog();
}

// An idle emulator (its link open, no reader) sleeps: its task thread does not wake while nothing
// happens, where a loop that looked at its queue every few milliseconds would wake ninety times a
// second.
TEST_P(AinService, AnIdleEmulatorDoesNotWake) {
  WriteSettings("<meter serial=\"1\"/>\n", " link=\"TCP:" + std::to_string(data_port_) + "/SOCKET:*\"");
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%AIN%STATE") == "DISCONNECTED"; }, 60s));
  const pid_t tid = t->thread_id;
  const long before = Switches(tid);
  // A window of idleness: what is waited for is a wake-up that must not come.
  EXPECT_FALSE(WaitFor([&] { return Switches(tid) - before > 5; }, 3s)) << Switches(tid) - before << " wake-ups";
  // It still serves: a reader connects.
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTcp(data_port_)) >= 0; }, 60s));
  EXPECT_TRUE(WaitFor([] { return Value("VOLMORAHOST%SERVICES%AIN%STATE") == "OPENED"; }, 30s));
  ::close(fd);
}

VOLMORA_ON_BOTH_ENGINES(AinService);

// The settings errors: each ends the reading, the service stops and says why.
class AinSettings : public AinService {};

TEST_P(AinSettings, ABadSettingsFileStopsTheServiceWithItsError) {
  struct Case {
    std::string text;   // the whole file
    std::string error;  // after "<path> : "
  } cases[] = {
      {"<volmoraxml/>", "section 'profile' absent"},
      {"<volmoraxml><profile/></volmoraxml>", "section 'abbsim' absent"},
      {"<volmoraxml><profile><abbsim><meter devnum=\"1\"/></abbsim></profile></volmoraxml>",
       "roriru.meter: property 'serial' absent"},
      {"<volmoraxml><profile><abbsim><meter serial=\"1\"><foo/></meter></abbsim></profile></volmoraxml>",
       "Unknown tag 'foo'"},
      {"<volmoraxml><profile><abbsim><meter serial=\"1\"><lp oid=\"1\"/></meter></abbsim></profile></volmoraxml>",
       "Tag 'lp' ignored: property 'n' absent"},
      {"<volmoraxml><profile><abbsim><meter serial=\"1\"><lp n=\"9\"/></meter></abbsim></profile></volmoraxml>",
       "Tag 'lp' ignored: property 'n' must be 1..8"},
      {"<volmoraxml><profile><abbsim><meter serial=\"1\"><blk cf=\"1\"/></meter></abbsim></profile></volmoraxml>",
       "Tag 'blk' ignored: property 'n' absent"},
      {"<volmoraxml><profile><abbsim><meter serial=\"1\"><blk n=\"5\"/></meter></abbsim></profile></volmoraxml>",
       "Tag 'blk' ignored: property 'n' must be 1..4"},
      {"<volmoraxml><profile><abbsim><meter serial=\"1\" period=\"256\"/></abbsim></profile></volmoraxml>",
       "Tag 'meter' ignored: property 'period' must be > 0"},
  };
  for (const Case& c : cases) {
    WriteFile(SettingsPath(), c.text);
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name) == "AIN") DefSrvSRI[i].count = 0;
    }
    _task* t = Start();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 60s)) << c.error;
    EXPECT_EQ(Value("VOLMORAHOST%SERVICES%AIN%ERROR"), "ОШИБКА: " + SettingsPath() + " : " + c.error);
    auto node = vcore::StatusList("VOLMORAHOST%SERVICES%AIN");
    ASSERT_FALSE(node.empty());
    EXPECT_EQ(node[0].state, 0x1000019u) << c.error;
    tasks_.clear();
    StopTaskServ();
  }
  // A missing file reads as an empty document.
  ::unlink(SettingsPath().c_str());
  for (int i = 0; i < nDefSrvSRI; ++i) {
    if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name) == "AIN") DefSrvSRI[i].count = 0;
  }
  _task* t = Start();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 60s));
  EXPECT_EQ(Value("VOLMORAHOST%SERVICES%AIN%ERROR"), "ОШИБКА: " + SettingsPath() + " : section 'profile' absent");
}

INSTANTIATE_TEST_SUITE_P(SQLite, AinSettings, testing::Values(dbtest::Engine::kSQLite));

}  // namespace
