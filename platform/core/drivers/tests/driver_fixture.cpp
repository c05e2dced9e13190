// The database side and the peers of the device-session tests (see driver_fixture.h).
#include "platform/core/drivers/tests/driver_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "platform/core/drivers/device_session.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/python.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace dbtest {
namespace {

using testing_support::WaitFor;
using namespace std::chrono_literals;

// Searches the PATH directories in order and returns the first executable match, so an earlier
// directory wins over a later one. It throws instead of returning an empty path, and PythonMeter
// hands it to PythonProgram as the lookup.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(name + " is not installed (scripts/install-deps.sh)");
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Makes an SQL text literal: each single quote inside is doubled, so AT'D becomes 'AT''D'. The Add
// helpers pass their free texts through it, because they build statements by joining strings.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void DriverDbTest::SetUp() {
  DbTest::SetUp();
  // A skip in the base SetUp only leaves that function, so it has to be asked for here before any
  // database is opened.
  if (IsSkipped()) return;
  cnf_ = Open("VolmoraCNF");
  data_ = Open("Volmora");
  RefreshCash(0);
}

// googletest runs this after a skipped SetUp too, when cnf_ and data_ are still 0. The default
// archive is closed before the base class takes its turn.
void DriverDbTest::TearDown() {
  vcore::CloseDefaultArchive();
  vcore::RefreshPassports(0);
  DbTest::TearDown();
}

void DriverDbTest::AddModem(int modid, char usage, int port, int speed, const std::string& init, int lim2) {
  Exec(cnf_, "INSERT INTO TB_Modems (ModId,Name,UsageType,Port,Speed,InitStr,Lim2) VALUES (" + std::to_string(modid) +
                 ",'modem','" + std::string(1, usage) + "'," + std::to_string(port) + "," + std::to_string(speed) +
                 "," + Quoted(init) + "," + std::to_string(lim2) + ")");
  // Inserting a modem is followed by a refresh; the helpers for connections, devices and
  // parameters only insert their row.
  RefreshCash(0);
}

void DriverDbTest::AddConnection(int conn_id, int modid, const std::string& ini) {
  Exec(cnf_, "INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (" + std::to_string(conn_id) + ",'line " +
                 std::to_string(conn_id) + "'," + std::to_string(modid) + "," + Quoted(ini) + ")");
}

void DriverDbTest::AddDevice(int dev_id, int type, int conn_id, const std::string& serial, const std::string& conn_str,
                             int conn_id2, const std::string& conn_str2, int active) {
  // The values follow the column list, not the parameter list: conn_id2 stands before conn_str
  // here, although the function takes it after. A change to one list has to be made in the other.
  Exec(cnf_, "INSERT INTO TB_Devices (DevId,Type,ConnId,ConnId2,Name,SerialNumb,ConnStr,ConnStr2,IsActive) VALUES (" +
                 std::to_string(dev_id) + "," + std::to_string(type) + "," + std::to_string(conn_id) + "," +
                 std::to_string(conn_id2) + ",'device " + std::to_string(dev_id) + "'," + Quoted(serial) + "," +
                 Quoted(conn_str) + "," + Quoted(conn_str2) + "," + std::to_string(active) + ")");
}

// Name is derived from memind (13 gives 'param 13') and Type is written as 1 for every row.
void DriverDbTest::AddParam(uint32_t objid, int dev_id, int memind, int period, int dimid) {
  Exec(cnf_, "INSERT INTO TB_Objects (ObjId,Name,Type,DevId,MemInd,Period,DimId) VALUES (" + std::to_string(objid) +
                 ",'param " + std::to_string(memind) + "',1," + std::to_string(dev_id) + "," + std::to_string(memind) +
                 "," + std::to_string(period) + "," + std::to_string(dimid) + ")");
}

void DriverDbTest::AddServiceParams(uint32_t base, int dev_id) {
  AddParam(base, dev_id, 500, 0);
  AddParam(base + 1, dev_id, 501, 0);
  AddParam(base + 2, dev_id, 502, 0);
}

// Rows come in order of their mark, so a test can compare the result with a plain list. A column
// that is not a number makes stoll or stod throw.
std::vector<std::pair<int64_t, double>> DriverDbTest::Archive(uint32_t objid) {
  std::vector<std::pair<int64_t, double>> out;
  for (const Row& r : Query(data_, "SELECT DT, Val FROM Trend WHERE ObjId=" + std::to_string(objid) + " ORDER BY DT"))
    out.emplace_back(std::stoll(r[0]), std::stod(r[1]));
  return out;
}

std::vector<Row> DriverDbTest::Logs() {
  return Query(data_, "SELECT DevId, DT, ExCode, LogData FROM Logs WHERE LogType=0 ORDER BY DT, DevId");
}

std::vector<Row> DriverDbTest::DevLogs(int dev_id) {
  return Query(data_, "SELECT DevId, Lev, Code, Text FROM DevLogs WHERE DevId=" + std::to_string(dev_id) +
                          " ORDER BY DT, Code");
}

// `messages` must not be null, since the recorder appends through it. It is not cleared first, so
// two reads into one string add up. Values are dropped here.
int DriverDbTest::ReadCurrentData(int conn_id, int dev_id, std::string* messages) {
  struct Recorder : vcore::drv::SessionListener {
    std::string* all;
    void Message(int type, const std::string& text) override { *all += std::to_string(type) + ": " + text + "\n"; }
    void Value(const vcore::drv::Device&, const vcore::drv::Parameter&, uint32_t, double) override {}
  } recorder;
  // The recorder gets its target before the session exists and is declared before it, so it also
  // outlives the session that refers to it.
  recorder.all = messages;
  vcore::drv::DeviceSession session(recorder);
  int result = session.Open(conn_id, "");
  // A failed Open returns its own code with no Poll and no Finish. Once open, the session is
  // finished whatever Poll returned, and Poll's result is the one handed back.
  if (result != vcore::drv::kOk) return result;
  vcore::drv::PollPlan plan;
  plan.current = true;
  result = session.Poll(dev_id, plan);
  session.Finish();
  return result;
}

PythonMeter::PythonMeter(std::vector<std::string> options) {
  dir_ = testing_support::MakeTempFolder("iec_meter");
  log_ = dir_ + "/meter.log";
  std::vector<std::string> argv = {testing_support::PythonProgram(Which), std::string(VOLMORA_CORE_TEST_DIR) + "/iec62056_meter.py", "--log",
                                   log_};
  argv.insert(argv.end(), options.begin(), options.end());
  meter_ = std::make_unique<testing_support::ChildProcess>(argv);
  // Waiting for the newline, not just for some output, keeps a half-printed line from being parsed
  // below.
  if (!WaitFor([&] { return meter_->Out().find('\n') != std::string::npos; }, 30s))
    throw std::runtime_error("the python meter did not start: " + meter_->Err());
  std::string out = meter_->Out();
  // Skips the six characters of "READY ": in "READY 40123" the newline is at 11, so five
  // characters from 6 on are kept, "40123".
  ready_ = out.substr(6, out.find('\n') - 6);  // "READY <port or path>"
}

// The process is asked to end, given up to 5 seconds and released before the folder that holds its
// log is removed.
PythonMeter::~PythonMeter() {
  meter_->Signal(SIGTERM);
  meter_->Wait(5s);
  meter_.reset();
  testing_support::RemoveTree(dir_);
}

// The log may not exist yet when a test first asks; an empty text lets WaitLog simply go on
// polling.
std::string PythonMeter::Log() const { return Exists(log_) ? testing_support::ReadFile(log_) : ""; }

// Looks through the whole log each time, so text written before the call matches at once. It
// cannot be used to wait for a second occurrence.
bool PythonMeter::WaitLog(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
}

// Counts lines equal to `line` as a whole, unlike WaitLog, which also finds part of a line.
int PythonMeter::Count(const std::string& line) const {
  std::stringstream lines(Log());
  std::string l;
  int n = 0;
  while (std::getline(lines, l)) n += l == line;
  return n;
}

void MapAsCom(const std::string& path, int n) {
  auto store = vos::InstallationKeyStore();
  if (!store.Set("SOFTWARE\\Volmora\\Ports", "COM" + std::to_string(n), vos::RegValue::Text(path)))
    throw std::runtime_error("the key store cannot be written: " + store.LastError());
}

// Reaching the limit is not reported: the messages so far are returned, so the caller has to look
// at the last one to know whether the end came.
std::vector<LinkMessage> LinkMessagesUntil(int link, int last_type_a, int last_type_b,
                                           std::chrono::milliseconds limit) {
  std::vector<LinkMessage> got;
  WaitFor(
      [&] {
        int type = 0;
        char text[4096];
        // Takes all waiting messages in one poll but stops at the closing one, leaving later
        // messages for the next call. A result of 0 or below counts as nothing yet, and polling
        // goes on.
        while (DLL_CheckMsg(link, &type, text, sizeof text) > 0) {
          got.push_back({type, text});
          if (type == last_type_a || type == last_type_b) return true;
        }
        return false;
      },
      limit);
  return got;
}

}  // namespace dbtest
