// The IP-T server started as its service row, against modems and clients simulated in python
// (tests/ipt_peer.py, written from the protocol): logins of the three kinds with the keys and the
// account table of the settings, connects and closes, relays with 0x1B bytes both ways,
// integrity errors, the identification limit, fifty pairs at once; and what the server shows:
// its status values and console lines, with no password in any log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/thread_log.h"
#include "host/ipt/ipt.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Keys of this installation (not the built-in ones, so that the settings are seen to count).
constexpr char kTscKey[] = "test-tsc-key-15";
constexpr char kIptKeyHex[] = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

const std::vector<std::pair<std::string, std::string>> kModems = {
    {"79001112233", "modem-one-secret"},
    {"79002223344", "public-two-secret"},
    {"AbC123", "case-three-secret"}};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Ipt : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    port_ = FreeTcpPort();
    vos::KeyStore store = vos::InstallationKeyStore();
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "IPT.TscKey", vos::RegValue::Text(kTscKey)));
    ASSERT_TRUE(store.Set(vcore::kSettingsKey, "IPT.IptKey", vos::RegValue::Text(kIptKeyHex)));
    for (const auto& [account, password] : kModems) AddAccount(account, password);
    FileLogSwitch = 1;  // the task's console lines go to Logs/IPT.LOG too
  }
  void TearDown() override {
    if (task_ != nullptr) {
      TaskTerminate(task_);
      EXPECT_TRUE(WaitFor([this] { return task_->state == kTaskEnded; }, 10s));
      // The stop closes the listening port.
      int fd = ConnectTcp(port_);
      EXPECT_LT(fd, 0);
      if (fd >= 0) ::close(fd);
    }
    FileLogSwitch = 0;
  }

  void AddAccount(const std::string& account, const std::string& password) {
    std::string hash = vcore::HashPassword(password);
    ASSERT_FALSE(hash.empty());
    ASSERT_TRUE(
        vos::InstallationKeyStore().Set(kIptAccountsKey, account, vos::RegValue::Text(hash)));
    passwords_.push_back(password);
  }

  void Start(const std::string& start = "") {
    std::string text =
        start.empty() ? "SERVICE=IPT PORT=" + std::to_string(port_) + " USR=10" : start;
    ASSERT_EQ(AddService("IPT", text.c_str()), 1);
    task_ = GetTaskByName("IPT");
    ASSERT_NE(task_, nullptr);
    ASSERT_TRUE(WaitForListener(port_));
  }

  std::string Config(const std::string& pairs = "[]") const {
    std::string modems;
    for (const auto& [account, password] : kModems) {
      modems +=
          std::string(modems.empty() ? "" : ",") + "[\"" + account + "\",\"" + password + "\"]";
    }
    return "{\"port\":" + std::to_string(port_) + ",\"tsc\":\"" + kTscKey + "\",\"ipt\":\"" +
           kIptKeyHex + "\",\"modems\":[" + modems + "],\"pairs\":" + pairs + "}";
  }

  RunResult Peer(const std::string& scenario, const std::string& pairs = "[]") {
    return RunProgram({"/usr/bin/python3", VOLMORA_IPT_PEER, Config(pairs), scenario}, {}, 120s);
  }

  // Everything the task wrote on its console so far.
  std::string Console() {
    std::string text;
    if (task_ != nullptr && task_->console != nullptr) {
      uint64_t from = 0;
      text = task_->console->Read(&from);
    }
    return text;
  }

  static std::string ThreadLogs() {
    std::string file = MakeTempFolder("ipt-threads") + "/log";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ThreadLogPrint(fd);
    ::close(fd);
    std::string text = ReadFile(file);
    RemoveTree(file.substr(0, file.rfind('/')));
    return text;
  }

  // Every log the server writes: its console, the console's file, the operator log and the
  // threads' logs.
  std::string AllLogs() {
    return Console() + ReadFile(home_.File("Logs/IPT.LOG")) +
           ReadFile(home_.File("Logs/volmora.log")) + ThreadLogs();
  }

  std::string Value(const std::string& path) {
    vcore::StatusValue v;
    if (vcore::StatusRead(0, path.c_str(), &v) != 1) return "(none)";
    return v.type == 3 ? std::to_string(v.number) : v.text;
  }

  TempHome home_;
  int port_ = 0;
  _task* task_ = nullptr;
  std::vector<std::string> passwords_;
};

struct Scenario {
  const char* name;
  std::vector<const char*> console;  // lines the server's console must show
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class IptScenario : public Ipt, public testing::WithParamInterface<Scenario> {};

TEST_P(IptScenario, RunsWithThePeers) {
  Start();
  RunResult r = Peer(GetParam().name);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  // What the server did after the peer's last step (its answers to a closing peer) is logged
  // once that pass has run.
  std::string console;
  for (const char* line : GetParam().console) {
    EXPECT_TRUE(WaitFor([&] { return Has(console = Console(), line); }, 5s)) << line << "\n"
                                                                             << console;
  }
  std::string logs = AllLogs();
  for (const std::string& password : passwords_) EXPECT_FALSE(Has(logs, password)) << password;
}

const Scenario kScenarios[] = {
    {"relay_old",
     {"Account='79001112233' Password=<hidden>", "Version='FW 2.1'", "DeviceID='DEV-OLD'",
      "response=0x02", "number='79001112233'", "Send 100 bytes...OK", "Ignore 15 bytes 61 66 74"}},
    {"relay_scrambled",
     {"Version='FW 7.3'", "DeviceID='DEV-NEW'", "response=0x03", "[1004 A-ConnectionClose]"}},
    {"relay_public_to_raw_client",
     {"GPRS RSSI=-71", "Login OK", "CheckServer OK", "number='ERGmeter7'"}},
    {"integrity", {"msg integrity error"}},
    {"again_and_case", {"** Клиент 5550003 ранее уже был подключен к AbC123"}},
    {"unknown_and_busy", {"number='999999'", "** Клиент 79001112233 занят"}},
    {"refused_connect", {"response=0"}},
    {"wrong_logins", {"Account='nobody' Password=<hidden>", "login refused"}},
    {"second_login", {"replaced by a new login from 127.0.0.1"}},
    {"client_with_a_modem_number", {"identity '79001112233' is a modem account: refused"}},
    {"logout_and_disconnect", {"logoutReason=0x05", "DISCONNECT 127.0.0.1"}},
    {"unsupported",
     {"[C008 Q-Watchdog]          NOT SUPPORTED!", "3 data bytes, 13 needed: ignored"}},
    {"unidentified", {"not identified within 40 s: disconnected"}},
};
INSTANTIATE_TEST_SUITE_P(Peers, IptScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Ipt, IntegrityErrorsFlushTheInputAsTheThreadLogSays) {
  Start();
  RunResult r = Peer("integrity");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(ThreadLogs(), "OnCANREAD(): msg integrity error. Flush input bufer"));
}

// All hundred users of the server: fifty modems (old and new protocol) and fifty clients.
TEST_F(Ipt, FiftyPairsRelayAtOnce) {
  std::string pairs;
  for (int i = 0; i < 50; ++i) {
    std::string account = "8" + std::to_string(1000000 + i),
                password = "pair-secret-" + std::to_string(i);
    AddAccount(account, password);
    pairs += std::string(pairs.empty() ? "" : ",") + "[\"" + account + "\",\"" + password + "\"]";
  }
  Start();
  RunResult r = Peer("fifty_pairs", "[" + pairs + "]");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(Ipt, StatusValuesFollowTheClients) {
  Start();
  const std::string node = "VOLMORAHOST%TASKS%IPT";
  EXPECT_EQ(Value(node), "IP-T сервер:" + std::to_string(port_));
  EXPECT_EQ(Value(node + "%Port"), std::to_string(port_));
  auto clients = [&] {
    std::vector<std::string> values;
    for (const auto& e : vcore::StatusList(node.c_str())) {
      if (Has(e.path, "%Клиент")) values.push_back(e.value.text);
    }
    return values;
  };
  // The probe of the listener has come and gone (on a busy machine the server may take it only
  // now: until its DISCONNECT is logged, no clients is no sign of it, as the server logs its
  // CONNECT before it makes its client's value).
  ASSERT_TRUE(WaitFor(
      [&] {
        return Has(Console(), " DISCONNECT 127.0.0.1") && clients().empty() &&
               Value(node + "%INFO") == "Клиентов:0 (press any key in console)";
      },
      30s));
  int fd = ConnectTcp(port_);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WaitFor(
      [&] { return Value(node + "%INFO") == "Клиентов:1 (press any key in console)"; }, 30s));
  EXPECT_EQ(clients(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Value(node + "%Клиент2"), "127.0.0.1");
  ::close(fd);
  EXPECT_TRUE(WaitFor(
      [&] { return Value(node + "%INFO") == "Клиентов:0 (press any key in console)"; }, 30s));
  EXPECT_TRUE(clients().empty());
  const std::string console = Console();
  size_t connects = 0;
  for (size_t at = console.find(" CONNECT 127.0.0.1"); at != std::string::npos; at = console.find(" CONNECT 127.0.0.1", at + 1)) {
    ++connects;
  }
  EXPECT_EQ(connects, 2u) << "the probe and the client\n" << console;
}

// A port kept in the task's status value wins over the start string's.
TEST_F(Ipt, ThePortValueOfTheTaskNodeIsUsed) {
  int other = FreeTcpPort();
  ASSERT_GT(MyRegCrKey(mrTaskList, "IPT%Port", 3, &port_), 0);
  Start("SERVICE=IPT PORT=" + std::to_string(other));
  EXPECT_EQ(Value("VOLMORAHOST%TASKS%IPT%Port"), std::to_string(port_));
}

// A port that another program holds is logged once and tried again until it is free: the pause
// is shortened and the failed tries counted, so the retry is seen without waiting for the clock.
TEST_F(Ipt, APortThatIsTakenIsLoggedOnceAndTriedAgain) {
  const uint32_t saved = IptListenRetryMs.exchange(100);
  const uint32_t before = IptFailedListens;
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(AddService("IPT", ("SERVICE=IPT PORT=" + std::to_string(port_)).c_str()), 1);
  task_ = GetTaskByName("IPT");
  const std::string line = "IPT : TCP port " + std::to_string(port_) + " cannot be opened";
  auto count = [&] {
    std::string log = ReadFile(home_.File("Logs/volmora.log"));
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count() == 1; }, 30s));
  EXPECT_TRUE(WaitFor([&] { return IptFailedListens - before >= 3; }, 30s));
  EXPECT_EQ(count(), 1u);
  ::close(holder);
  EXPECT_TRUE(WaitForListener(port_, 30s));
  IptListenRetryMs = saved;
}

// Modems built with the built-in keys keep working when a key setting is malformed.
TEST_F(Ipt, AMalformedKeySettingIsLoggedAndTheBuiltInKeyStays) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "IPT.IptKey",
                                              vos::RegValue::Text("00ff")));
  Start();
  EXPECT_TRUE(
      Has(ReadFile(home_.File("Logs/volmora.log")),
          "IPT : setting IPT.IptKey is not 64 hexadecimal digits: the built-in key is used"));
  std::string config = Config();
  config.replace(config.find(kIptKeyHex), 64,
                 "5a1f3c9e07b2d4618e2f70a5c3196b0d4e8a12f6397cb05d26e1a84f0b93d7c5");
  RunResult r =
      RunProgram({"/usr/bin/python3", VOLMORA_IPT_PEER, config, "relay_scrambled"}, {}, 60s);
  EXPECT_EQ(r.status, 0) << r.err;
}

// The server listens on every address unless its setting names one.
TEST_F(Ipt, ListensOnEveryAddressByDefault) {
  Start();
  int fd = ConnectTcpTo("127.0.0.2", port_);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST_F(Ipt, TheListenSettingNamesTheAddress) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, kIptListenSetting, vos::RegValue::Text("127.0.0.1")));
  Start();
  int fd = ConnectTcpTo("127.0.0.2", port_);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
}

// The row is the server: started by its name with the host's start string.
TEST_F(Ipt, TheServiceRowStartsTheServer) {
  Start();
  auto node = vcore::StatusList("VOLMORAHOST%SERVICES%IPT");
  ASSERT_FALSE(node.empty());
  EXPECT_EQ(node[0].value.text, "IP-T сервер");
  EXPECT_EQ(node[0].state, 0x1000015u);
}

}  // namespace
