// Both controlling-station services as their service rows against a controlled station in
// python on scapy's IEC 104 layer (tests/iec104_slave_peer.py), on both database engines: IECSRV1
// dials it, interrogates, acknowledges every frame, sends TESTFR after t3 of silence, closes the
// link on a framing fault or a peer that stops answering, and dials again; IECSRV is dialled,
// asks its six requests in order and imports the answers through a file of its own. What they
// receive must land in the archive with its marks. Against peers that are no station (nobody
// listens, every dial closed at once, a dial held without a word) IECSRV1 dials ever more slowly,
// closes a silent one at t1 and tells the operator log each fault once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/time/timemod.h"
#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// How long a peer's run may last: a deadline for a loaded machine, far beyond a run's usual
// half minute (the peer's own waits are deadlines too).
constexpr auto kPeerRun = 600s;

struct Value {
  uint32_t t;
  double v;
  bool operator==(const Value& o) const { return t == o.t && v == o.v; }
};
std::ostream& operator<<(std::ostream& out, const Value& x) {
  return out << "{" << x.t << ", " << x.v << "}";
}

class IecMaster : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(MakeHostNodes(), 1);
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (DefSrvSRI[i].name != nullptr && std::string(DefSrvSRI[i].name).rfind("IECSRV", 0) == 0)
        DefSrvSRI[i].count = 0;
    }
    port_ = FreeTcpPort();
    int cnf = Open("VolmoraCNF");
    Exec(cnf, "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (1, 'КП 1', 'ASDU00001', 0)");
    Exec(cnf,
         "INSERT INTO TB_Devices (DevId, Name, SerialNumb, Type) VALUES (2, 'Счётчик', 'PQE0000120', 0)");
  }

  void TearDown() override {
    for (_task* t : tasks_) {
      TaskTerminate(t);
      EXPECT_TRUE(WaitFor([t] { return t->state == kTaskEnded; }, 20s));
    }
    StopTaskServ();
    DbTest::TearDown();
  }

  static void Setting(const char* name, const std::string& value) {
    vos::InstallationKeyStore().Set(vcore::kSettingsKey, name, vos::RegValue::Text(value));
  }

  _task* Start(const char* name) {
    EXPECT_EQ(AddService(name, (std::string("SERVICE=") + name).c_str()), 1);
    _task* t = GetTaskByName(name);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) tasks_.push_back(t);
    return t;
  }

  std::string PeerConfig(const std::string& scenario, const std::string& extra) {
    std::string file = Home() + "/peer.json";
    WriteFile(file, "{\"scenario\":\"" + scenario + "\",\"port\":" + std::to_string(port_) + extra + "}");
    return file;
  }

  static std::string Console(_task* t) {
    uint64_t from = 0;
    return t != nullptr && t->console != nullptr ? t->console->Read(&from) : "";
  }

  // The archive's values of the device's parameter with that memind (none: no parameter).
  std::vector<Value> Archive(int dev, uint32_t memind) {
    std::vector<Value> out;
    for (const Stored& x : ArchiveWithAttr(dev, memind)) out.push_back({x.t, x.v});
    return out;
  }
  // The same with each value's attribute word.
  struct Stored {
    uint32_t t;
    double v;
    int attr;
  };
  std::vector<Stored> ArchiveWithAttr(int dev, uint32_t memind) {
    // One connection to each database for all the reads of a test: they may poll.
    if (cnf_ == 0) cnf_ = Open("VolmoraCNF");
    if (data_ == 0) data_ = Open("Volmora");
    auto ids = Query(cnf_, "SELECT ObjId FROM TB_Objects WHERE DevId=" + std::to_string(dev) +
                               " AND MemInd=" + std::to_string(memind));
    std::vector<Stored> out;
    if (ids.empty()) return out;
    for (const auto& row :
         Query(data_, "SELECT DT, Val, Attr FROM Trend WHERE ObjId=" + ids[0][0] + " ORDER BY DT")) {
      out.push_back(
          {static_cast<uint32_t>(std::stoul(row[0])), std::stod(row[1]), row[2].empty() ? 0 : std::stoi(row[2])});
    }
    return out;
  }

  static std::string Local(uint32_t t, bool seconds) {
    time_t tt = t;
    struct tm tm;
    localtime_r(&tt, &tm);
    char b[64];
    std::snprintf(b, sizeof b, "%d,%d,%d,%d,%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    std::string s = b;
    if (seconds) s += "," + std::to_string(tm.tm_sec);
    return s;
  }

  int port_ = 0;
  int cnf_ = 0, data_ = 0;
  std::vector<_task*> tasks_;
};

TEST_P(IecMaster, TheDiallingServiceInterrogatesAndStoresWhatItGets) {
  Setting("IECSRV1.Port", std::to_string(port_));
  Setting("IECSRV1.T3", "5");  // the test frame after 5 s of silence
  uint32_t tag = ReduceSecond(static_cast<uint32_t>(std::time(nullptr)), 1800, -2);
  uint32_t from = static_cast<uint32_t>(std::time(nullptr));
  ChildProcess peer({"/usr/bin/python3", IEC104_SLAVE_PEER,
                     PeerConfig("mode1", ",\"t3\":5,\"tag\":[" + Local(tag, false) + "]")});
  _task* t = Start("IECSRV1");
  std::optional<int> status = peer.Wait(kPeerRun);
  ASSERT_EQ(status.value_or(-1), 0) << peer.Out() << peer.Err() << Console(t);
  // The second interrogation is imported once its termination is acknowledged.
  EXPECT_TRUE(WaitFor([&] { return Archive(1, 10007).size() == 2; }, 30s)) << Console(t);
  uint32_t to = static_cast<uint32_t>(std::time(nullptr));
  std::vector<Value> di5 = Archive(1, 5), di6 = Archive(1, 6), ai7 = Archive(1, 10007), di8 = Archive(1, 8);
  ASSERT_EQ(di5.size(), 1u);
  ASSERT_EQ(di6.size(), 1u);
  ASSERT_EQ(ai7.size(), 2u);
  EXPECT_EQ(di5[0].v, 1);
  EXPECT_EQ(di6[0].v, 0);
  // Normalized values are the fractions they stand for (in the document's "%g").
  EXPECT_NEAR(ai7[0].v, -1000 / 32768.0, 1e-6);
  EXPECT_NEAR(ai7[1].v, 2000 / 32768.0, 1e-6);
  for (const Value& x : {di5[0], di6[0], ai7[0], ai7[1]}) {
    EXPECT_GE(x.t, from);
    EXPECT_LE(x.t, to);
  }
  EXPECT_LT(ai7[0].t, ai7[1].t);  // five seconds of silence lie between the interrogations
  // The timed value keeps its address and its time tag.
  EXPECT_EQ(Archive(1, 7), std::vector<Value>({{tag, 12.5}}));
  // The object that a count beyond the frame still held; nothing of the unsupported and short
  // frames, nor of the oversized one that closed the link.
  ASSERT_EQ(di8.size(), 1u);
  EXPECT_EQ(Archive(1, 40), std::vector<Value>{});
  EXPECT_EQ(Archive(1, 10009), std::vector<Value>{});
  std::string console = Console(t);
  EXPECT_NE(console.find("*** Тип данных 30 (SQ=1) не поддерживается"), std::string::npos) << console;
  EXPECT_NE(console.find("*** ASDU of 12 bytes dropped: too short"), std::string::npos);
  EXPECT_NE(console.find("*** ASDU holds 1 of 100 objects"), std::string::npos);
  EXPECT_NE(console.find("*** Frame with L=255: no APDU is longer than 253, link closed"), std::string::npos);
  EXPECT_NE(console.find("\n>>> U(0x43)\n"), std::string::npos) << console;  // a whole line, as traced
  EXPECT_EQ(console.find("*** Import error"), std::string::npos);
}

TEST_P(IecMaster, AnOutstationThatStopsAnsweringIsClosedAndDialledAgain) {
  // Short timers in the settings: t1 and t3 of 2 s.
  Setting("IECSRV1.Port", std::to_string(port_));
  Setting("IECSRV1.T1", "2");
  Setting("IECSRV1.T3", "2");
  ChildProcess peer({"/usr/bin/python3", IEC104_SLAVE_PEER, PeerConfig("supervision", ",\"t1\":2,\"t3\":2")});
  _task* t = Start("IECSRV1");
  std::optional<int> status = peer.Wait(kPeerRun);
  ASSERT_EQ(status.value_or(-1), 0) << peer.Out() << peer.Err() << Console(t);
  std::string log = ReadFile(vcore::OperatorLogPath());
  for (const char* line : {"*** I-frame NS=0 not acknowledged within t1 (2000 ms), link closed",
                           "*** No TESTFR con within t1 (2000 ms), link closed",
                           "*** I-frame with NS=3 where NS=1 was due, link closed",
                           "*** NR=3 where NR=0..1 was due, link closed"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(log.find(std::string("[warning] IECSRV1: 127.0.0.1: ") + line), std::string::npos) << log;
  }
}

TEST_P(IecMaster, AStandardOutstationKeepsItsLinkAndItsValuesArriveWithTimeAndQuality) {
  Setting("IECSRV1.Port", std::to_string(port_));
  ChildProcess peer({"/usr/bin/python3", IEC104_SLAVE_PEER, PeerConfig("standard", "")});
  _task* t = Start("IECSRV1");
  // While the peer runs: the spontaneous values (memind 100, by their time marks) in the archive.
  std::set<uint32_t> seen;
  std::optional<int> status;
  auto end = std::chrono::steady_clock::now() + kPeerRun;
  while (!(status = peer.Wait(50ms)) && std::chrono::steady_clock::now() < end) {
    for (const Stored& x : ArchiveWithAttr(1, 100)) seen.insert(x.t);
  }
  ASSERT_EQ(status.value_or(-1), 0) << peer.Out() << peer.Err() << Console(t);
  std::string out = peer.Out();
  // Every value sent spontaneously at a whole second is stored with its time within 2 s.
  std::map<uint32_t, double> sent;
  for (size_t at = out.find("SPONT "); at != std::string::npos; at = out.find("SPONT ", at + 1)) {
    int ioa = 0;
    double v = 0;
    unsigned long when = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "SPONT %d %lf %lu", &ioa, &v, &when), 3);
    sent[static_cast<uint32_t>(when)] = v;
  }
  // Two runs until the service's timer brings the next interrogation (11 s), a value a second:
  // only a peer that could not send for most of them would send fewer.
  ASSERT_GE(sent.size(), 2u) << out;
  EXPECT_TRUE(WaitFor([&] { return ArchiveWithAttr(1, 100).size() >= sent.size(); }, 20s));
  std::map<uint32_t, double> stored;
  for (const Stored& x : ArchiveWithAttr(1, 100)) stored[x.t] = x.v;
  EXPECT_EQ(stored, sent);
  // Each value is stored as it arrives, while the link still runs, not when it closes; how soon
  // depends on the machine's load, so only the order is checked (the last value may land after
  // the peer has gone).
  for (const auto& [when, v] : sent) {
    if (when == sent.rbegin()->first) break;
    EXPECT_TRUE(seen.count(when)) << "value " << v << " at " << when << " stored only after the link closed";
  }
  // Each quality bit is stored in the value's attribute word and reads back as itself; the
  // normalized values are what the standard (scapy's own reading of the field) makes of them.
  unsigned long qt = 0;
  ASSERT_NE(out.find("QUALITIES "), std::string::npos);
  std::sscanf(out.c_str() + out.find("QUALITIES "), "QUALITIES %lu", &qt);
  std::map<int, double> normalized;
  for (size_t at = out.find("NORMALIZED "); at != std::string::npos; at = out.find("NORMALIZED ", at + 1)) {
    int ioa = 0;
    double v = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "NORMALIZED %d %lf", &ioa, &v), 2);
    normalized[ioa] = v;
  }
  struct Case {
    const char* what;
    uint32_t memind;
    double v;
    int attr;
    bool timed;
  };
  const Case cases[] = {
      {"single point, good", 10, 1, 0, false},
      {"single point, invalid", 11, 1, 0x10, false},
      {"single point, not topical", 12, 1, 0x08, false},
      {"single point, substituted", 13, 1, 3, false},
      {"single point, blocked", 14, 1, 0x20, false},
      {"normalized, good", 10020, normalized[20], 0, false},
      {"normalized, overflow", 10021, normalized[21], 0x40, false},
      {"normalized, invalid and substituted", 10022, normalized[22], 0x13, false},
      {"float with an invalid time", 30, 2.5, 0x10, true},
      {"float, not topical and blocked", 31, 2.5, 0x28, true},
      {"the valid frame behind a frame of length 2", 40, 1, 0, false},
  };
  EXPECT_EQ(normalized[20], 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Stored> got = ArchiveWithAttr(1, c.memind);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].v, c.v, 1e-6);
    EXPECT_EQ(got[0].attr, c.attr);
    if (c.timed) {
      EXPECT_EQ(got[0].t, qt);
    }
  }
  // Both answered interrogations are stored; the refused one is logged with the service's name.
  EXPECT_TRUE(WaitFor([&] { return Archive(1, 5).size() == 2; }, 20s)) << Console(t);
  std::string log = ReadFile(vcore::OperatorLogPath());
  EXPECT_NE(log.find("[warning] IECSRV1: 127.0.0.1: *** Frame with L=2 dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("[warning] IECSRV1: 127.0.0.1: *** Interrogation of ASDU 1 refused (cause 7 P/N)"),
            std::string::npos)
      << log;
}

TEST_P(IecMaster, TheListeningServiceAsksItsRequestsAndImportsTheAnswersThroughAFile) {
  Setting("IECSRV.Port", std::to_string(port_));
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  uint32_t t2 = now - now % 60 - 3600;
  uint32_t yesterday = ReduceSecond(now, 1, -1);
  std::string day = Local(yesterday, false);  // y,m,d,0,0
  day = day.substr(0, day.rfind(','));
  day = day.substr(0, day.rfind(','));
  std::string extra =
      ",\"yesterday\":[" + day + "],\"t2\":[" + Local(t2, true) + "],\"readings\":[123456,100,-20,30,40]";
  _task* t = Start("IECSRV");
  RunResult r = RunProgram({"/usr/bin/python3", IEC104_SLAVE_PEER, PeerConfig("mode0", extra)}, {}, kPeerRun);
  ASSERT_EQ(r.status, 0) << r.out << r.err << Console(t);
  // The last answer's import may still run.
  EXPECT_TRUE(WaitFor([&] { return Archive(2, 2010).size() == 1; }, 30s)) << Console(t);
  std::vector<Value> profile = Archive(2, 1001);
  ASSERT_EQ(profile.size(), 48u) << Console(t);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(profile[i], (Value{yesterday + 1800u * i, static_cast<double>(i)}));
  EXPECT_EQ(Archive(2, 500), std::vector<Value>({{t2, 10}}));
  const int readings[] = {123456, 100, -20, 30, 40};
  for (int j = 0; j < 5; ++j)
    EXPECT_EQ(Archive(2, 2010 + j), std::vector<Value>({{t2, static_cast<double>(readings[j])}}));
  // The files of the imports are gone; nothing else lies beside them.
  char patterns[1024] = {};
  RgGet("PattPath", patterns, sizeof patterns);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(patterns, ec)) {
    EXPECT_NE(e.path().filename().string().rfind("IECSRV_", 0), 0u) << e.path();
  }
  std::string console = Console(t);
  EXPECT_NE(console.find("*** OnCONNECT() 127.0.0.1"), std::string::npos) << console;
  EXPECT_NE(console.find("Type=136 Numb=1 Cause=5 Ora=0 Asdu=0x0001"), std::string::npos);
}

TEST_P(IecMaster, APeerOutsideTheAllowListIsLoggedAndDisconnectedUnanswered) {
  Setting("IECSRV.Port", std::to_string(port_));
  Setting("IECSRV.Allow", "10.9.9.9");
  _task* t = Start("IECSRV");
  ASSERT_TRUE(WaitForListener(port_, 20s));
  RunResult r = RunProgram({"/usr/bin/python3", IEC104_SLAVE_PEER, PeerConfig("refused", "")}, {}, 60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err << Console(t);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Console(t).find("*** peer 127.0.0.1 is not in IECSRV.Allow: disconnect") != std::string::npos;
      },
      20s))
      << Console(t);
}

// Every thread's log as text.
std::string ThreadLogs(const std::string& home) {
  std::string path = home + "/threadlogs.txt";
  FILE* f = std::fopen(path.c_str(), "w+");
  if (f == nullptr) return "";
  ThrPrintLog(fileno(f));
  std::fclose(f);
  return ReadFile(path);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The times (ms of the day) of the lines of the newest log of thread `name` that hold `part`.
std::vector<long> LineTimes(const std::string& logs, const std::string& name, const std::string& part) {
  size_t head = logs.rfind("(" + name + ")");
  if (head == std::string::npos) return {};
  size_t end = logs.find("==== Thread", head);
  std::string section = logs.substr(head, end == std::string::npos ? std::string::npos : end - head);
  std::vector<long> times;
  for (size_t at = section.find(part); at != std::string::npos; at = section.find(part, at + 1)) {
    size_t line = section.rfind('\n', at) + 1;  // "YYYY-MM-DD hh:mm:ss.mmm [level] text"
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(section.c_str() + line + 11, "%d:%d:%d.%d", &h, &m, &sec, &ms) == 4)
      times.push_back(((h * 60L + m) * 60 + sec) * 1000 + ms);
  }
  return times;
}

// A socket listening on 127.0.0.1 at `port`, or -1.
int ListenAt(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0) return fd;
  ::close(fd);
  return -1;
}

// A station of few words: it takes the service's dials on 127.0.0.1 and closes each at once (as a
// standard outstation answers a second master while another holds its one connection), or holds
// it without a word until the service closes it, or confirms STARTDT, sends one value and closes.
// It notes when each dial came and when the service ended a held one.
class MuteStation {
 public:
  enum Mode { kCloseAtOnce, kHoldSilent, kOneValue };
  struct Dial {
    std::chrono::steady_clock::time_point accepted, closed;
  };

  MuteStation(int port, Mode mode) : mode_(mode), listener_(ListenAt(port)) {
    listening_ = listener_ >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0;
    if (listening_) thread_ = std::thread([this] { Run(); });
  }
  ~MuteStation() {
    if (thread_.joinable()) {
      char b = 0;
      EXPECT_EQ(::write(stop_[1], &b, 1), 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  MuteStation(const MuteStation&) = delete;
  MuteStation& operator=(const MuteStation&) = delete;

  bool Listening() const { return listening_; }
  // The dials so far (a held one once the service has closed it).
  std::vector<Dial> Dials() {
    std::lock_guard<std::mutex> guard(lock_);
    return dials_;
  }

 private:
  // Waits until `fd` is readable: false when the station is being stopped.
  bool Readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return p[1].revents == 0;
  }
  void Run() {
    while (Readable(listener_)) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Dial d{std::chrono::steady_clock::now(), {}};
      if (mode_ == kOneValue && Readable(fd)) {
        // STARTDT act read; its confirmation, and a single point of common address 1, IOA 5.
        char act[6];
        static const char kAnswer[] = "\x68\x04\x0B\x00\x00\x00"
                                      "\x68\x0E\x00\x00\x00\x00\x01\x01\x03\x00\x01\x00\x05\x00\x00\x01";
        if (::recv(fd, act, sizeof act, MSG_WAITALL) == 6) {
          EXPECT_EQ(::send(fd, kAnswer, 22, MSG_NOSIGNAL), 22);
        }
      }
      if (mode_ == kHoldSilent) {
        char bytes[64];
        while (Readable(fd) && ::recv(fd, bytes, sizeof bytes, 0) > 0) {
        }
        d.closed = std::chrono::steady_clock::now();
      }
      ::close(fd);
      std::lock_guard<std::mutex> guard(lock_);
      dials_.push_back(d);
    }
  }

  Mode mode_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  bool listening_ = false;
  std::thread thread_;
  std::mutex lock_;
  std::vector<Dial> dials_;
};

// CPU time this process has used, in seconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A peer that takes every dial and closes it at once is dialled after the same pauses as one
// that refuses: 100 ms, doubled after each dial, up to the longest (here set to 3 s). What goes
// wrong is told once, not once a dial, and the service does not spin meanwhile.
TEST_P(IecMaster, APeerThatClosesEveryDialAtOnceIsDialledEverMoreSlowlyAndToldOnce) {
  Setting("IECSRV1.Port", std::to_string(port_));
  Setting("IECSRV1.RedialMax", "3");
  MuteStation peer(port_, MuteStation::kCloseAtOnce);
  ASSERT_TRUE(peer.Listening());
  _task* t = Start("IECSRV1");
  ASSERT_TRUE(WaitFor([&] { return peer.Dials().size() >= 2; }, 60s)) << Console(t);
  const double cpu = CpuSeconds();
  const auto from = std::chrono::steady_clock::now();
  std::vector<MuteStation::Dial> dials;
  ASSERT_TRUE(WaitFor([&] { return (dials = peer.Dials()).size() >= 7; }, 120s)) << Console(t);
  const double used = CpuSeconds() - cpu;
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  // A loaded machine only lengthens the pauses.
  const std::chrono::milliseconds pauses[] = {100ms, 200ms, 400ms, 800ms, 1600ms, 3000ms};
  for (size_t i = 0; i < std::size(pauses); ++i) {
    EXPECT_GE(dials[i + 1].accepted - dials[i].accepted, pauses[i] - 5ms) << "pause " << i;
  }
  EXPECT_LT(used, window / 2) << used << " s of CPU in " << window << " s";
  std::string log = ReadFile(vcore::OperatorLogPath());
  EXPECT_LE(Count(log, "] IECSRV1: "), 2u) << log;
}

// t1 runs from STARTDT act: an outstation that takes the dial and never answers is closed at t1,
// not only when t3 has brought a test frame and its t1 has passed too.
TEST_P(IecMaster, AnOutstationThatNeverConfirmsStartdtIsClosedAtT1) {
  Setting("IECSRV1.Port", std::to_string(port_));
  Setting("IECSRV1.T1", "2");
  Setting("IECSRV1.T3", "100");
  MuteStation peer(port_, MuteStation::kHoldSilent);
  ASSERT_TRUE(peer.Listening());
  _task* t = Start("IECSRV1");
  std::vector<MuteStation::Dial> dials;
  ASSERT_TRUE(WaitFor([&] { return !(dials = peer.Dials()).empty(); }, 150s)) << Console(t);
  const auto held = dials[0].closed - dials[0].accepted;
  EXPECT_GE(held, 1990ms);
  EXPECT_LT(held, 100s);
  std::string log = ReadFile(vcore::OperatorLogPath());
  EXPECT_NE(log.find("[warning] IECSRV1: 127.0.0.1: *** No STARTDT con within t1 (2000 ms), link closed"),
            std::string::npos)
      << log;
}

TEST_P(IecMaster, WithoutAPeerTheDiallingServiceRetriesAndLogsTheFailureOnce) {
  Setting("IECSRV1.Port", std::to_string(port_));  // nobody listens there yet
  // The thread logs live as long as the process: only what comes after this point counts.
  size_t attempts = Count(ThreadLogs(Home()), "MakeIncom() : nConn=1");
  _task* t = Start("IECSRV1");
  ASSERT_TRUE(
      WaitFor([&] { return Console(t).find("Terminate thread by error") != std::string::npos; }, 30s));
  ASSERT_TRUE(
      WaitFor([&] { return Count(ThreadLogs(Home()), "MakeIncom() : nConn=1") >= attempts + 3; }, 30s));
  EXPECT_EQ(Count(Console(t), "Initiate disconnect by error"), 1u) << Console(t);
  EXPECT_EQ(Count(Console(t), "Terminate thread by error"), 1u) << Console(t);
  // The failing dials slow down to one every 2 s: after seven of them the last pause is 2 s.
  std::vector<long> dials;
  ASSERT_TRUE(WaitFor(
      [&] {
        dials = LineTimes(ThreadLogs(Home()), "IECSRV1", "MakeIncom() : nConn=1");
        return dials.size() >= 7;
      },
      60s));
  long last_pause = dials[dials.size() - 1] - dials[dials.size() - 2];
  if (last_pause < 0) last_pause += 86400000;  // over midnight
  EXPECT_GE(last_pause, 1990) << ThreadLogs(Home());
  // The first refused dial is one line in the operator log; those after it are counted there.
  std::string log = ReadFile(vcore::OperatorLogPath());
  EXPECT_EQ(Count(log, "] IECSRV1: "), 1u) << log;
  EXPECT_NE(log.find("[warning] IECSRV1: Initiate disconnect by error 'Windows Sockets error 111'\n"),
            std::string::npos)
      << log;
  // Once a station listens, the next attempt reaches it.
  int listener = ListenAt(port_);
  ASSERT_GE(listener, 0);
  timeval tv{30, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReceiveFor(fd, 20s, 6), std::string("\x68\x04\x07\x00\x00\x00", 6));  // STARTDT act
  ::close(fd);
  ::close(listener);
}

VOLMORA_ON_BOTH_ENGINES(IecMaster);

// The service on its default port, which only one program of a run may use: on one engine.
class IecMasterDefaultPort : public IecMaster {};

// Without IECSRV1.Port the service dials the default port all the same; while no station has
// answered there it has nothing to do, and says so on its console only. Once one has served, its
// going away is worth a warning.
TEST_P(IecMasterDefaultPort, WithoutAConfiguredPeerNobodyAnsweringIsNoWarning) {
  ASSERT_TRUE(TakeTcpPort(2404)) << "another program uses port 2404, which the service dials by default";
  size_t attempts = Count(ThreadLogs(Home()), "MakeIncom() : nConn=1");
  _task* t = Start("IECSRV1");
  ASSERT_TRUE(
      WaitFor([&] { return Count(ThreadLogs(Home()), "MakeIncom() : nConn=1") >= attempts + 3; }, 60s));
  EXPECT_EQ(Count(Console(t), "Initiate disconnect by error 'Windows Sockets error 111'"), 1u) << Console(t);
  std::string log = ReadFile(vcore::OperatorLogPath());
  EXPECT_EQ(log.find("IECSRV1"), std::string::npos) << log;
  {
    MuteStation station(2404, MuteStation::kOneValue);
    ASSERT_TRUE(station.Listening());
    ASSERT_TRUE(WaitFor([&] { return Console(t).find("Type=1 Numb=1 Cause=3") != std::string::npos; }, 60s))
        << Console(t);
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(vcore::OperatorLogPath())
                   .find("[warning] IECSRV1: Initiate disconnect by error 'Windows Sockets error 111'") !=
               std::string::npos;
      },
      60s))
      << ReadFile(vcore::OperatorLogPath()) << Console(t);
}

INSTANTIATE_TEST_SUITE_P(SQLite, IecMasterDefaultPort, testing::Values(dbtest::Engine::kSQLite));

}  // namespace
