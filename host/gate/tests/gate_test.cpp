// The GATE line bridge started as its service row, against real peers: a TCP client on the socket
// side and a socat pseudo-terminal pair as the line (the test talks on the far end). The status
// values are set as an operator would set them; a fast tick exchanges them with the task.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "host/gate/gate_dump.h"
#include "host/gate/gate_io.h"
#include "host/gate/gate_settings.h"
#include "host/tasks/service_table.h"
#include "host/tasks/task_console.h"
#include "host/tasks/taskserv.h"
#include "platform/comm/tests/comm_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using comm_test::SocatPair;
using testing_support::ConnectTcp;
using testing_support::FreeTcpPort;
using testing_support::ReceiveFor;
using testing_support::SendAll;
using testing_support::TempHome;
using testing_support::WaitFor;

// How long a test waits for the bridge to get somewhere: generous, a loaded machine is slow.
constexpr auto kLong = 30s;

// One dump line: the hex part (each byte "%02X ") padded to 16 bytes, two blanks, the characters.
std::string DumpLine(const std::string& hex, const std::string& chars) {
  return hex + std::string(48 - hex.size(), ' ') + "  " + chars + "\n";
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Writes all of `data` into the non-blocking descriptor `fd` on a thread of its own.
std::thread WriterThread(int fd, std::string data) {
  return std::thread([fd, data = std::move(data)] { comm_test::WriteAllFd(fd, data); });
}

class Gate : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeHostNodes(), 1);
    ticker_ = std::thread([this] {
      while (!stop_ticker_) {
        vcore::SyncBoundValues();
        std::this_thread::sleep_for(20ms);
      }
    });
    port_ = FreeTcpPort();
    Set("Incom", "TCP:" + std::to_string(port_) + "/SOCKET:*");
    Set("Link", "ASYNC/DEV:" + line_.Near());
    far_ = line_.OpenFar();
  }
  void TearDown() override {
    if (task_ != nullptr) {
      TaskTerminate(task_);
      EXPECT_TRUE(WaitFor([&] { return task_->state == kTaskEnded; }, kLong));
    }
    stop_ticker_ = true;
    ticker_.join();
    StopTaskServ();
  }

  static void Setting(const char* name, const std::string& value) {
    ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, name, vos::RegValue::Text(value)));
  }
  // A live value as an operator sets it.
  static void Set(const char* name, const std::string& text) {
    ASSERT_GE(vcore::StatusPut(0, (std::string("VOLMORAHOST%TASKS%GATE%") + name).c_str(),
                              vcore::StatusValue{1, 0, text}), 0);
  }
  static void Set(const char* name, int number) {
    ASSERT_GE(vcore::StatusPut(0, (std::string("VOLMORAHOST%TASKS%GATE%") + name).c_str(),
                              vcore::StatusValue{3, number, ""}), 0);
  }
  static vcore::StatusValue Value(const char* path) {
    vcore::StatusValue v;
    vcore::StatusRead(0, (std::string("VOLMORAHOST%TASKS%GATE") + (*path ? "%" : "") + path).c_str(), &v);
    return v;
  }
  static uint32_t NodeState() {
    auto list = vcore::StatusList("VOLMORAHOST%TASKS%GATE");
    return list.empty() ? 0 : list[0].state;
  }
  bool WaitLinkState(const std::string& prefix, std::chrono::milliseconds limit = kLong) {
    return WaitFor([&] { return Value("LinkState").text.rfind(prefix, 0) == 0; }, limit);
  }
  // The link's text and the node's state code, which the bridge writes one after the other.
  bool WaitLinkState(const std::string& prefix, uint32_t state) {
    return WaitFor(
        [&] { return Value("LinkState").text.rfind(prefix, 0) == 0 && NodeState() == state; },
        kLong);
  }

  // Starts the row; the first start of the process or not, it is the instance "GATE".
  void Start() {
    for (int i = 0; i < nDefSrvSRI; ++i) {
      if (std::string(DefSrvSRI[i].name) == "GATE") DefSrvSRI[i].count = 0;
    }
    ASSERT_EQ(AddService("GATE", "SERVICE=GATE"), 1);
    task_ = GetTaskByName("GATE");
    ASSERT_NE(task_, nullptr);
    ASSERT_TRUE(WaitFor([&] { return task_->console != nullptr; }, kLong));
  }
  std::string Console() {
    if (task_ == nullptr || task_->console == nullptr) return "";
    return console_ += task_->console->Read(&console_at_);
  }
  bool WaitConsole(const std::string& text, std::chrono::milliseconds limit = kLong) {
    return WaitFor([&] { return Console().find(text) != std::string::npos; }, limit);
  }
  size_t Count(const std::string& text) {
    std::string all = Console();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // A client that the bridge has accepted.
  int Client() {
    int fd = -1;
    EXPECT_TRUE(WaitFor([&] { return (fd = ConnectTcp(port_)) >= 0; }, kLong));
    EXPECT_TRUE(WaitConsole("CONNECT (Incom)"));
    return fd;
  }

  TempHome home_;
  SocatPair line_;
  int far_ = -1;
  int port_ = 0;
  _task* task_ = nullptr;
  std::thread ticker_;
  std::atomic<bool> stop_ticker_{false};
  std::string console_;
  uint64_t console_at_ = 0;
};

TEST_F(Gate, AutomaticModeDialsAtConnectAndRelaysByteExactlyBothWays) {
  Set("AutoOpen", 1);
  Start();
  int client = Client();
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН. Передано 0/0 байт. До автозакрытия 1", 0x1000000u + 21))
      << Value("LinkState").text << " " << NodeState();
  EXPECT_EQ(Value("").text, "Мост Incom-->Link. Режим открытия автоматически или вручную");

  // A megabyte each way at once, more than both write buffers and the library's buffers hold.
  std::string up = RandomBytes(1 << 20, 1), down = RandomBytes(1 << 20, 2);
  std::thread to_line([&] { EXPECT_TRUE(SendAll(client, up)); });
  std::thread to_client = WriterThread(far_, down);
  std::string at_line = comm_test::ReadFor(far_, up.size(), 30s);
  std::string at_client = ReceiveFor(client, 30s, down.size(), down.size());
  to_line.join();
  to_client.join();
  EXPECT_TRUE(at_line == up) << at_line.size() << " of " << up.size() << " bytes reached the line";
  EXPECT_TRUE(at_client == down) << at_client.size() << " of " << down.size() << " bytes reached the client";
  EXPECT_EQ(Console().find("OVERFLOW"), std::string::npos);
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН. Передано 1048576/1048576 байт.")) << Value("LinkState").text;

  // The client leaves: the line is hung up (a zero byte goes out first) and the socket side
  // listens again.
  ::close(client);
  ASSERT_TRUE(WaitConsole("DISCONNECT (Link)"));
  EXPECT_EQ(comm_test::ReadFor(far_, 1, kLong), std::string(1, '\0'));
  ASSERT_TRUE(WaitLinkState("РАССОЕДИНЁН. Режим автоматического соединения"));
  int again = Client();
  EXPECT_TRUE(WaitLinkState("СОЕДИНЁН."));
  ::close(again);
}

// A modem takes seconds to hang up (guard time, "+++", "ATH"): a client that connects meanwhile
// finds the line still held by the one before, and is dialled for once the line is down instead
// of being left connected without a line. What it sends before its own line is up goes nowhere:
// not into the line being hung up, and not into its new line later. Each round counts whether
// the new client came before the line was down; at least one of them must have.
TEST_F(Gate, AClientThatComesWhileTheLineHangsUpGetsTheLineAfterwards) {
  comm_test::FakeModem modem;
  Set("Link", "ATMODEM:123/ASYNC/SPEED:115200/DEV:" + modem.Line());
  Set("AutoOpen", 1);
  Start();
  // A client the bridge accepted. The socket side listens anew after each client, so a connect
  // may reach the listener that is being closed: that one is reset, and the client comes again.
  auto accepted_client = [&]() {
    for (;;) {
      size_t before = Count("<-- CONNECT (Incom)");
      int fd = -1;
      if (!WaitFor([&] { return (fd = ConnectTcp(port_)) >= 0; }, kLong)) return -1;
      bool reset = false;
      bool settled = WaitFor(
          [&] {
            pollfd p{fd, POLLIN, 0};
            reset = ::poll(&p, 1, 0) > 0;  // the bridge sends nothing before the line is up
            return reset || Count("<-- CONNECT (Incom)") > before;
          },
          kLong);
      if (settled && !reset) return fd;
      ::close(fd);
      if (!settled) return -1;
    }
  };
  int client = accepted_client();
  ASSERT_GE(client, 0);
  int early = 0;  // clients that sent bytes while the line of the one before was hanging up
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(WaitFor([&] { return Count("--> CONNECT (Link)") == static_cast<size_t>(round); }, kLong))
        << "round " << round << ": no line for the client\n" << Console();
    std::string word = "round" + std::to_string(round);
    ASSERT_TRUE(SendAll(client, word));
    ASSERT_EQ(ReceiveFor(client, kLong, word.size()), word) << "the modem echoes online";
    ::close(client);
    ASSERT_TRUE(WaitFor([&] { return Count("<-- DISCONNECT (Incom)") == static_cast<size_t>(round); }, kLong));
    client = accepted_client();
    ASSERT_GE(client, 0) << Console();
    if (Count("--> DISCONNECT (Link)") < static_cast<size_t>(round)) {
      ASSERT_TRUE(SendAll(client, "early"));
      ++early;
    }
  }
  ::close(client);
  // A round raced when its new client was accepted before the line of the one before was down.
  int raced = 0, gone = 0, down = 0;
  std::istringstream lines(Console());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<-- DISCONNECT (Incom)") != std::string::npos) ++gone;
    if (line.find("--> DISCONNECT (Link)") != std::string::npos) ++down;
    if (line.find("<-- CONNECT (Incom)") != std::string::npos && down < gone) ++raced;
  }
  EXPECT_GE(raced, 1) << "no client came while the line was hanging up\n" << Console();
  EXPECT_GE(early, 1);
  // The dump shows every byte written to either side: those bytes were written to neither.
  EXPECT_EQ(Count(DumpLine("65 61 72 6C 79", "early")), 0u) << Console();
}

TEST_F(Gate, AClientThatReadsSlowlyGetsTheRestOfEveryShortWrite) {
  Set("AutoOpen", 1);
  Start();
  // A small receive window makes the bridge's writes to the client short.
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(WaitFor([&] { return ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, kLong));
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН."));
  std::string down = RandomBytes(3 << 20, 3);
  std::thread to_client = WriterThread(far_, down);
  std::this_thread::sleep_for(1500ms);  // the client does not read meanwhile
  std::string got = ReceiveFor(client, 60s, down.size(), down.size());
  to_client.join();
  EXPECT_TRUE(got == down) << got.size() << " of " << down.size() << " bytes reached the client";
  ::close(client);
}

TEST_F(Gate, SwitchedOffKeepsBothSidesClosedAndSaysHowToActivate) {
  Start();  // AutoOpen starts at -1
  ASSERT_TRUE(WaitLinkState("ОТКЛЮЧЁН. Для активизации установите AutoOpen в 0 или 1", 0x1000019u))
      << Value("LinkState").text << " " << NodeState();
  EXPECT_EQ(Value("").text, "Мост Incom-->Link. Выключен");
  EXPECT_EQ(Value("AutoOpen").number, -1);
  EXPECT_EQ(Value("CntrlLink").number, -1);
  EXPECT_LT(ConnectTcp(port_), 0);

  // Switched on in manual mode the socket side listens; switched off again it closes.
  Set("AutoOpen", 0);
  ASSERT_TRUE(WaitLinkState("РАССОЕДИНЁН. Режим ручного соединения"));
  EXPECT_EQ(Value("").text, "Мост Incom-->Link. Режим открытия вручную");
  int client = Client();
  Set("AutoOpen", -1);
  ASSERT_TRUE(WaitLinkState("ОТКЛЮЧЁН."));
  EXPECT_EQ(ReceiveFor(client, 3s), "");  // disconnected
  ::close(client);
  EXPECT_TRUE(WaitFor([&] { return ConnectTcp(port_) < 0; }, kLong));
}

TEST_F(Gate, ManualModeOpensTheLineOnCommandOnly) {
  Set("AutoOpen", 0);
  Start();
  int client = Client();
  ASSERT_TRUE(SendAll(client, "early"));
  ASSERT_TRUE(WaitConsole("5 bytes readed&ignored because Link not opened"));
  EXPECT_EQ(comm_test::ReadFor(far_, 1, 300ms), "");

  Set("CntrlLink", 1);
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН."));
  EXPECT_TRUE(WaitFor([&] { return Value("CntrlLink").number == -1; }, kLong));  // taken
  ASSERT_TRUE(SendAll(client, "through"));
  EXPECT_EQ(comm_test::ReadFor(far_, 7, kLong), "through");
  comm_test::WriteAllFd(far_, "back");
  EXPECT_EQ(ReceiveFor(client, kLong, 4), "back");

  // A connect command for an open line opens nothing: "Vopen(..) 0".
  Set("CntrlLink", 1);
  EXPECT_TRUE(WaitConsole("Vopen(ASYNC/DEV:" + line_.Near() + ") 0"));

  Set("CntrlLink", 0);
  ASSERT_TRUE(WaitConsole("*** Send V_DISCONNECT to 'ASYNC/DEV:" + line_.Near() + "'"));
  ASSERT_TRUE(WaitLinkState("РАССОЕДИНЁН. Режим ручного соединения"));
  EXPECT_EQ(comm_test::ReadFor(far_, 1, kLong), std::string(1, '\0'));
  // The client stays; its bytes are dropped again.
  ASSERT_TRUE(SendAll(client, "late"));
  EXPECT_TRUE(WaitConsole("4 bytes readed&ignored because Link not opened"));
  ::close(client);
}

TEST_F(Gate, ANewIncomDropsTheClientAndListensThere) {
  Set("AutoOpen", 0);
  Start();
  int client = Client();
  int second_port = FreeTcpPort();
  Set("Incom", "TCP:" + std::to_string(second_port) + "/SOCKET:*");
  EXPECT_EQ(ReceiveFor(client, 5s), "");
  ::close(client);
  ASSERT_TRUE(WaitConsole("Vopen(TCP:" + std::to_string(second_port) + "/SOCKET:*) 1"));
  EXPECT_LT(ConnectTcp(port_), 0);
  port_ = second_port;
  int moved = Client();
  ::close(moved);
}

TEST_F(Gate, AnIdleLineIsClosedEvenWhileTheLineKeepsSending) {
  Setting("GATE.IdleClose", "2");
  Set("AutoOpen", 1);
  Start();
  int client = Client();
  // The seconds left may already be fewer than 2 when the text is first written.
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН. Передано 0/0 байт. До автозакрытия "));
  ASSERT_TRUE(SendAll(client, "x"));
  ASSERT_EQ(comm_test::ReadFor(far_, 1, kLong), "x");
  auto written = std::chrono::steady_clock::now();
  std::atomic<bool> sending{true};
  std::thread chatter([&] {
    while (sending) {
      comm_test::WriteAllFd(far_, "tick");
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(WaitConsole("Force disconnect by time out"));
  auto idle = std::chrono::steady_clock::now() - written;
  sending = false;
  chatter.join();
  EXPECT_GE(idle, 2s);
  EXPECT_TRUE(WaitLinkState("РАССОЕДИНЁН. Режим автоматического соединения"));
  EXPECT_GT(ReceiveFor(client, kLong, 4).size(), 0u);  // the line's bytes reached the client meanwhile
  ::close(client);
}

TEST_F(Gate, APeerOutsideTheAllowListCannotMakeTheBridgeDial) {
  Setting("GATE.Allow", "10.1.2.3 10.1.2.4");
  Set("AutoOpen", 1);
  Start();
  int client = Client();
  ASSERT_TRUE(SendAll(client, "dial please"));
  EXPECT_EQ(ReceiveFor(client, 5s), "");  // disconnected
  EXPECT_TRUE(WaitConsole("*** client 127.0.0.1 is not in GATE.Allow: disconnect"));
  EXPECT_EQ(Console().find("CONNECT (Link)"), std::string::npos);
  EXPECT_EQ(comm_test::ReadFor(far_, 1, 500ms), "");
  EXPECT_NE(testing_support::ReadFile(home_.File("Logs/volmora.log")).find("GATE: клиент 127.0.0.1 не допущен"),
            std::string::npos);
  ::close(client);

  // Nor does it see what a line opened by the operator sends.
  Set("CntrlLink", 1);
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН."));
  console_.clear();
  int second = ConnectTcp(port_);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(WaitConsole("is not in GATE.Allow"));
  comm_test::WriteAllFd(far_, "from the line");
  EXPECT_EQ(ReceiveFor(second, 3s), "");
  ::close(second);
}

TEST_F(Gate, ATakenPortIsLoggedOnceAndRetriedSlowly) {
  int holder = -1;
  {
    // Someone else listens on the port.
    holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
  }
  Set("AutoOpen", 0);
  Start();
  std::string failed = "Vopen(TCP:" + std::to_string(port_) + "/SOCKET:*) -20003";
  ASSERT_TRUE(WaitConsole(failed));
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Count(failed), 1u);
  std::string log = testing_support::ReadFile(home_.File("Logs/volmora.log"));
  EXPECT_NE(log.find("GATE: Incom 'TCP:" + std::to_string(port_) + "/SOCKET:*' не открыт"), std::string::npos);
  ::close(holder);
  EXPECT_TRUE(WaitConsole("Vopen(TCP:" + std::to_string(port_) + "/SOCKET:*) 1"));
  EXPECT_EQ(Count(failed), 1u);
}

TEST_F(Gate, TheConsoleDumpsEveryByteWritten) {
  Set("AutoOpen", 1);
  Start();
  int client = Client();
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН."));
  std::string bytes = std::string("AB%\\ \x7f\x01\xff", 8) + "0123456789";
  ASSERT_TRUE(SendAll(client, bytes));
  ASSERT_EQ(comm_test::ReadFor(far_, bytes.size(), kLong), bytes);
  ASSERT_TRUE(WaitConsole("  89\n"));
  EXPECT_NE(Console().find(DumpLine("41 42 25 5C 20 7F 01 FF 30 31 32 33 34 35 36 37 ", "AB__ #..01234567") +
                           DumpLine("38 39 ", "89")),
            std::string::npos)
      << Console();
  ::close(client);
}

TEST_F(Gate, AStopHangsUpTheLineAndTheClient) {
  Set("AutoOpen", 1);
  Start();
  int client = Client();
  ASSERT_TRUE(WaitLinkState("СОЕДИНЁН."));
  TaskTerminate(task_);
  ASSERT_TRUE(WaitFor([&] { return task_->state == kTaskEnded; }, kLong));
  EXPECT_EQ(ReceiveFor(client, 2s), "");
  EXPECT_EQ(comm_test::ReadFor(far_, 1, kLong), std::string(1, '\0'));
  EXPECT_LT(ConnectTcp(port_), 0);
  ::close(client);
}

// The dump lines of both bridges.
TEST(GateDump, LinesOfSixteenBytesWithTheCharactersOfEachStyle) {
  std::string bytes = std::string("\x00\x1f %\\~\x7f\x80\xff", 9);
  std::string gate, nport;
  AppendDump(&gate, "", bytes.data(), bytes.size(), DumpChars::kGate);
  AppendDump(&nport, "data<   ", bytes.data(), bytes.size(), DumpChars::kNPort);
  EXPECT_EQ(gate, DumpLine("00 1F 20 25 5C 7E 7F 80 FF ", ".. __~#.."));
  EXPECT_EQ(nport, "data<   " + DumpLine("00 1F 20 25 5C 7E 7F 80 FF ", ".. __~###"));
  std::string empty;
  AppendDump(&empty, "x", "", 0, DumpChars::kGate);
  EXPECT_EQ(empty, "");
  std::string two;
  AppendDump(&two, "", std::string(17, 'a').data(), 17, DumpChars::kGate);
  EXPECT_EQ(two, DumpLine("61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 ", "aaaaaaaaaaaaaaaa") +
                     DumpLine("61 ", "a"));
}

// A side's dump keeps the last 15 KiB of what it wrote between two passes and counts the rest;
// each pass shows only what was written since the one before.
TEST(GateDump, APassDumpsTheLastBytesWrittenSinceTheOneBeforeAndCountsTheRest) {
  struct Side : gate_side {
    Side() : gate_side("-->") { connected = 1; }
    int SendBytes(const unsigned char*, int length) override { return length; }
  } side;
  TaskConsole console;
  _task task{};
  task.console = &console;
  side.SetLink("TEST", &task);
  uint64_t at = 0;
  auto dump = [](const std::string& bytes) {
    std::string text;
    AppendDump(&text, "", bytes.data(), bytes.size(), DumpChars::kGate);
    return text;
  };
  const size_t keep = 15 * 1024;
  std::string big = RandomBytes(20000, 1);
  side.Write(big.data(), static_cast<int>(big.size()));
  side.DumpWritten();
  EXPECT_EQ(console.Read(&at), "*** " + std::to_string(big.size() - keep) + " bytes more written, not dumped\n" +
                                   dump(big.substr(big.size() - keep)));
  side.Write("xyz", 3);
  side.DumpWritten();
  EXPECT_EQ(console.Read(&at), DumpLine("78 79 7A ", "xyz"));
  side.DumpWritten();  // nothing written since
  EXPECT_EQ(console.Read(&at), "");
  std::string first = RandomBytes(15000, 2), second = RandomBytes(1000, 3);
  side.Write(first.data(), static_cast<int>(first.size()));
  side.Write(second.data(), static_cast<int>(second.size()));
  side.DumpWritten();
  std::string both = first + second;
  EXPECT_EQ(console.Read(&at), "*** " + std::to_string(both.size() - keep) + " bytes more written, not dumped\n" +
                                   dump(both.substr(both.size() - keep)));
}

TEST(GateSettings, PeersAndNumbers) {
  struct Case {
    const char* allow;
    const char* peer;
    bool allowed;
  } cases[] = {{"127.0.0.1", "127.0.0.1", true},  {"127.0.0.1", "127.0.0.2", false},
               {"10.0.0.1  127.0.0.1", "127.0.0.1", true}, {"*", "192.168.1.9", true},
               {"", "127.0.0.1", false},           {"127.0.0.10", "127.0.0.1", false}};
  for (const Case& c : cases) EXPECT_EQ(PeerAllowed(c.allow, c.peer), c.allowed) << c.allow << " / " << c.peer;

  TempHome home;
  auto set = [](const char* value) {
    vos::InstallationKeyStore().Set(vcore::kSettingsKey, "GATE.IdleClose", vos::RegValue::Text(value));
  };
  EXPECT_EQ(BridgeSettingInt("GATE.IdleClose", 120, 1, 86400), 120);
  set("7");
  EXPECT_EQ(BridgeSettingInt("GATE.IdleClose", 120, 1, 86400), 7);
  for (const char* bad : {"0", "-3", "7s", "", "99999999999"}) {
    set(bad);
    EXPECT_EQ(BridgeSettingInt("GATE.IdleClose", 120, 1, 86400), 120) << bad;
  }
  vos::InstallationKeyStore().Set(vcore::kSettingsKey, "GATE.IdleClose", vos::RegValue::Dword(30));
  EXPECT_EQ(BridgeSettingInt("GATE.IdleClose", 120, 1, 86400), 30);
}

}  // namespace
