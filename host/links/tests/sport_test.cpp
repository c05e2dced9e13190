// Ports of the communications library against real peers: a null modem on a socat pseudo-terminal
// pair, the python fake Hayes modem, a TCP client playing the Moxa driver, a second program that
// holds a port (port_peer), one that holds the open lock (flock), and a program without the
// library (sport_probe). The port class under test hands its events to its queue, as the
// services' port classes do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/memory/heap.h"
#include "host/links/sport.h"
#include "platform/comm/tests/comm_fixture.h"
#include "platform/os/run_lock.h"
#include "tests/support/lock_holder.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

namespace {

using namespace std::chrono_literals;
using comm_test::FakeModem;
using comm_test::SocatPair;
using testing_support::ChildProcess;
using testing_support::WaitFor;

std::string TestProgram(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/" + name;
}

// A port that hands every event to its queue.
class QueuedPort : public Sport {
 public:
  ~QueuedPort() override { Sclose(); }
  void OnCONNECT() override { PostEvent(KX_CONNECT); }
  void OnCANREAD() override {
    char buf[4096];
    int n = Vread(buf, sizeof buf);
    if (n > 0) queue.Post(KX_CANREAD, reinterpret_cast<uintptr_t>(this), nullptr, buf, n);
  }
  void OnNONSTD() override { PostNonstd(); }
  void OnERROR() override { PostError(); }
  void OnDISCONNECT() override { PostEvent(KX_DISCONNECT); }
  void OnMESSAGE(const char* text) override {
    std::lock_guard<std::mutex> guard(mu);
    messages.emplace_back(text);
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

struct Message {
  uint32_t code;
  std::string text;  // the data, or the text of the block
};

// The messages taken from a port's queue so far.
class Inbox {
 public:
  explicit Inbox(Sport* port) : port_(port) {}
  // Takes messages until one with `code` came (true) or `limit` passed.
  bool Wait(uint32_t code, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const Message& m : got_)
        if (m.code == code) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (_msgque* node = port_->queue._get(static_cast<int>(left.count()))) {
        EXPECT_EQ(node->owner, reinterpret_cast<uintptr_t>(port_));
        Message m{node->code, std::string(MsgData(node), static_cast<size_t>(node->length))};
        if (node->pointer != nullptr) {
          m.text = static_cast<char*>(node->pointer);
          Free(node->pointer);
        }
        free(node);
        got_.push_back(m);
      }
    }
  }
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const Message& m : got_) codes.push_back(m.code);
    return codes;
  }
  std::vector<std::string> Texts(uint32_t code) const {
    std::vector<std::string> texts;
    for (const Message& m : got_)
      if (m.code == code) texts.push_back(m.text);
    return texts;
  }

 private:
  Sport* port_;
  std::vector<Message> got_;
};

// An installation whose serial ports COM<n> are the given device paths.
class PortTest : public testing::Test {
 protected:
  void MapCom(int n, const std::string& device) {
    ports_ += "COM" + std::to_string(n) + "=sz:" + device + "\n";
    testing_support::WriteFile(home_.File("Settings/registry.ini"), "[SOFTWARE\\Volmora\\Ports]\n" + ports_);
  }
  static ModemRecord Modem(char usage, int port, int speed = 9600) {
    ModemRecord m;
    m.ModId = port;
    m.UsageType = usage;
    m.Port = port;
    m.Speed = speed;
    return m;
  }
  // True when this process can allocate the modem's port now (and gives it back).
  static bool PortFree(const ModemRecord& m) {
    int probe;
    int p = AllocPort(&probe, &m, 0);
    if (p > 0) DeallocPort(&probe, p);
    return p > 0;
  }
  static std::string ErrorText(Sport& port) {
    char text[kVTextMax + 1] = "";
    port.Verror(text);
    return text;
  }
  static std::string Last(Sport& port) {
    char text[32];
    uint32_t time;
    port.LastCall(text, &time);
    return text;
  }

  testing_support::TempHome home_;
  std::string ports_;
};

TEST_F(PortTest, ANullModemPortCarriesDataAndEventsInOrder) {
  SocatPair line;
  MapCom(7, line.Near());
  int far = line.OpenFar();
  ModemRecord modem = Modem('N', 7);
  QueuedPort port;
  Inbox inbox(&port);
  int h = port.Sopen(nullptr, nullptr, &modem, 0);
  ASSERT_GT(h, 0) << ErrorText(port);
  EXPECT_EQ(port.open_handle, h);
  EXPECT_EQ(port.port, 7);
  EXPECT_STREQ(port.link_string, "ASYNC/COM:7/SPEED:9600");
  EXPECT_EQ(Last(port), "Sopen.Vopen OK");
  ASSERT_TRUE(inbox.Wait(KX_CONNECT));
  EXPECT_FALSE(PortFree(modem));

  // A second open of an open port allocates nothing.
  EXPECT_EQ(port.Sopen(nullptr, nullptr, &modem, 0), 0);
  EXPECT_EQ(port.open_handle, h);

  comm_test::WriteAllFd(far, "from the line");
  ASSERT_TRUE(inbox.Wait(KX_CANREAD));
  EXPECT_EQ(inbox.Texts(KX_CANREAD)[0], "from the line");
  EXPECT_NE(port.last_activity, 0u);

  ASSERT_EQ(port.Vsetpar("COM.SPEED=19200"), 1);
  ASSERT_TRUE(inbox.Wait(KX_NONSTD));
  EXPECT_EQ(inbox.Texts(KX_NONSTD)[0], "COM.SPEED = 19200");
  EXPECT_NE(comm_test::Stty(line.Near()).find("speed 19200 baud"), std::string::npos);

  ASSERT_EQ(port.Vwrite("to the line"), 11);
  EXPECT_EQ(Last(port), "Vwrite OK");
  EXPECT_EQ(comm_test::ReadFor(far, 11), "to the line");

  line.Stop();  // the cable is pulled
  ASSERT_TRUE(inbox.Wait(KX_DISCONNECT));
  std::vector<uint32_t> order = {KX_CONNECT, KX_CANREAD, KX_NONSTD, KX_DISCONNECT};
  EXPECT_EQ(inbox.Codes(), order);

  EXPECT_EQ(port.Sclose(), 1);
  EXPECT_TRUE(PortFree(modem));
  EXPECT_EQ(port.port, -1);
  EXPECT_EQ(port.Sclose(), kPortNotOpen);
  char buf[8];
  EXPECT_EQ(port.Vread(buf, sizeof buf), kPortDead);
  char failed[32];
  port.FailedCall(failed);
  EXPECT_STREQ(failed, "Vread");
  EXPECT_EQ(ErrorText(port), "Already Vclose()!");
  EXPECT_EQ(port.Verror(nullptr), kPortDead);
  port.FailedCall(failed);
  EXPECT_STREQ(failed, "Verror");
}

TEST_F(PortTest, AnAtModemDialsTheNumberItIsGiven) {
  FakeModem fake;
  MapCom(3, fake.Line());
  ModemRecord modem = Modem('M', 3, 115200);
  modem.InitStr = "ATE0V1";
  QueuedPort port;
  Inbox inbox(&port);
  ASSERT_GT(port.Sopen(nullptr, "5551234", &modem), 0) << ErrorText(port);
  EXPECT_STREQ(port.link_string, "ATMODEM:T5551234/ASYNC/COM:3/SPEED:115200/INIT:ATE0V1");
  ASSERT_TRUE(inbox.Wait(KX_CONNECT, 10s));
  EXPECT_TRUE(fake.WaitLog("ATE0V1\nATDT5551234\n"));
  ASSERT_EQ(port.Vwrite("echo me"), 7);
  ASSERT_TRUE(inbox.Wait(KX_CANREAD));  // the fake modem's far side loops back
  EXPECT_EQ(inbox.Texts(KX_CANREAD)[0], "echo me");
  EXPECT_EQ(port.Sclose(), 1);
  EXPECT_TRUE(PortFree(modem));
}

TEST_F(PortTest, TheCoresRefusalWaitsForVerrorOnce) {
  ChildProcess holder({TestProgram("port_peer"), "N", "4"});
  ASSERT_TRUE(WaitFor([&] { return holder.Out() == "port 4\n"; }, 10s)) << holder.Err();
  struct Case {
    ModemRecord modem;
    int code;
    const char* text;
  } cases[] = {
      {Modem('N', 4), kPortBusy, "-20100: Ports is busy by other task"},  // another program's
      {Modem('R', 5), kPortNotFound, "-20106: port not found"},           // no line here
  };
  for (const auto& c : cases) {
    QueuedPort port;
    EXPECT_EQ(port.Sopen(nullptr, nullptr, &c.modem), c.code);
    EXPECT_STREQ(port.link_string, "<Linkstr not prepared>");
    EXPECT_EQ(port.open_handle, -1);
    EXPECT_EQ(Last(port), "Sopen.AllocPort OK");
    EXPECT_EQ(port.Verror(nullptr), c.code);  // without a text: the code alone, and it is taken
    EXPECT_NE(port.Verror(nullptr), c.code);
    EXPECT_EQ(port.Sopen(nullptr, nullptr, &c.modem), c.code);
    char text[kVTextMax + 1];
    EXPECT_EQ(port.Verror(text), c.code);
    EXPECT_STREQ(text, c.text);
    // Then the library's own error, the port being live but not open.
    port.Verror(text);
    EXPECT_STRNE(text, c.text);
    EXPECT_STRNE(text, "Already Vclose()!");
  }
  holder.Signal(SIGKILL);
  holder.Wait(5s);
  EXPECT_TRUE(PortFree(Modem('N', 4)));
}

TEST_F(PortTest, AnOpenBehindAnotherProgramsOpenGivesUpAfterFiveSeconds) {
  SocatPair line;
  MapCom(2, line.Near());
  ModemRecord modem = Modem('N', 2);
  QueuedPort port;
  {
    vos::RunLock make(Sport::kOpenLock);
    ASSERT_EQ(make.Lock(), 1);
  }
  testing_support::LockHolder other(vos::RunLockPath(Sport::kOpenLock));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Sopen(nullptr, nullptr, &modem), kPortLockTimeout);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 8s);
  EXPECT_EQ(port.open_handle, kPortLockTimeout);
  EXPECT_EQ(port.port, -1);
  EXPECT_TRUE(PortFree(modem));  // released
  EXPECT_EQ(ErrorText(port), "-20103: WaitForSingleObject() time-out");

  other.Kill();
  EXPECT_GT(port.Sopen(nullptr, nullptr, &modem), 0) << ErrorText(port);
}

TEST_F(PortTest, AMissingLibraryGivesTheOpenFault) {
  auto r = testing_support::RunProgram({TestProgram("sport_probe"), "TCP:1/SOCKET:127.0.0.1"},
                                       {{"VOLMORA_COMM_LIBRARY", "/nonexistent/libvolmora_comm.so"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sport -20105 -20105: exception in Vopen()\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vport -20105 the communications library cannot be loaded"), std::string::npos) << r.out;
}

TEST_F(PortTest, TheTimeLimitDisconnects) {
  SocatPair line;
  MapCom(9, line.Near());
  ModemRecord modem = Modem('N', 9);
  QueuedPort port;
  Inbox inbox(&port);
  // The limit runs from the open: long enough that a loaded machine still connects within it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_GT(port.Sopen(nullptr, nullptr, &modem, 2000), 0) << ErrorText(port);
  ASSERT_TRUE(inbox.Wait(KX_CONNECT));
  ASSERT_TRUE(inbox.Wait(KX_DISCONNECT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
  std::lock_guard<std::mutex> guard(port.mu);
  EXPECT_EQ(port.messages, std::vector<std::string>{"!!!! ForceDisconnect по ограничению длительности связи"});
}

TEST_F(PortTest, AMoxsimPortTellsTheDriversSettingsBeforeTheData) {
  int control = testing_support::FreeTcpPort(), data = testing_support::FreeTcpPort();
  QueuedPort port;
  Inbox inbox(&port);
  std::string link = "MOXSIM:" + std::to_string(control) + "/TCP:" + std::to_string(data) + "/SOCKET:*127.0.0.1";
  ASSERT_GT(port._internal_vopen(link.c_str()), 0) << ErrorText(port);
  int ctl = testing_support::ConnectTcp(control);
  ASSERT_GE(ctl, 0);
  const unsigned char set_line[] = {0x10, 2, 7, 0x0F};  // 19200, 8E2
  ASSERT_TRUE(testing_support::SendAll(ctl, std::string(reinterpret_cast<const char*>(set_line), 4)));
  EXPECT_EQ(testing_support::ReceiveFor(ctl, 5s, 3), std::string("\x10OK"));
  int driver = testing_support::ConnectTcp(data);
  ASSERT_GE(driver, 0);
  ASSERT_TRUE(inbox.Wait(KX_CONNECT));
  ASSERT_TRUE(testing_support::SendAll(driver, "meter request"));
  ASSERT_TRUE(inbox.Wait(KX_CANREAD));
  ::close(driver);
  ASSERT_TRUE(inbox.Wait(KX_DISCONNECT));
  std::vector<uint32_t> order = {KX_NONSTD, KX_NONSTD, KX_CONNECT, KX_CANREAD, KX_DISCONNECT};
  EXPECT_EQ(inbox.Codes(), order);
  EXPECT_EQ(inbox.Texts(KX_NONSTD), (std::vector<std::string>{"COM.FRAME = 8E2", "COM.SPEED = 19200"}));
  EXPECT_EQ(inbox.Texts(KX_CANREAD)[0], "meter request");
  ::close(ctl);
}

// A slot that writes as soon as the line is up: the line may come up while the port is still
// registering its callbacks, and the slot's calls must reach the new handle even then.
TEST_F(PortTest, ASlotRunningDuringTheOpenUsesTheNewHandle) {
  class Greeter : public Sport {
   public:
    ~Greeter() override { Sclose(); }
    void OnCONNECT() override { written = Vwrite("hello", 5); }
    std::atomic<int> written{-1};
  };
  int port = 0;
  int listener = testing_support::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  std::string link = "TCP:" + std::to_string(port) + "/SOCKET:127.0.0.1";
  for (int round = 0; round < 20; ++round) {
    Greeter g;
    ASSERT_GT(g._internal_vopen(link.c_str()), 0) << round;
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(testing_support::ReceiveFor(peer, 10s, 5), "hello") << round;
    EXPECT_EQ(g.written.load(), 5) << round;
    ::close(peer);
    g.Sclose();
  }
  ::close(listener);
}

// A slot that closes the handle itself (a service's disconnect slot does) and then goes on: the
// library's close returns at once inside the slot, so the port's own close must wait for the
// slot to end, or the object goes away under it. A close from inside the slot does not wait.
TEST_F(PortTest, AClosedPortWaitsForTheSlotThatClosedIt) {
  class SelfClosing : public Sport {
   public:
    ~SelfClosing() override { Sclose(); }
    void OnDISCONNECT() override {
      ClosePort();
      closed_inside = true;
      std::unique_lock<std::mutex> lock(gate_lock);
      gate_changed.wait(lock, [this] { return gate_open; });
      PostEvent(KX_DISCONNECT);
      slot_done = true;
    }
    std::atomic<bool> closed_inside{false};
    std::atomic<bool> slot_done{false};
    std::mutex gate_lock;
    std::condition_variable gate_changed;
    bool gate_open = false;
  };
  int port = 0;
  int listener = testing_support::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  std::string link = "TCP:" + std::to_string(port) + "/SOCKET:127.0.0.1";
  for (bool from_destructor : {false, true}) {
    auto p = std::make_unique<SelfClosing>();
    ASSERT_GT(p->_internal_vopen(link.c_str()), 0);
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ::close(peer);
    ASSERT_TRUE(WaitFor([&] { return p->closed_inside.load(); }, 30s));
    std::atomic<bool> returned{false};
    SelfClosing* raw = p.get();
    std::thread closer([&] {
      if (from_destructor) p.reset(); else raw->Sclose();
      returned = true;
    });
    // What is waited for is a return that must not come while the slot runs.
    EXPECT_FALSE(WaitFor([&] { return returned.load(); }, 300ms)) << from_destructor;
    {
      // Signalled under the lock: once it is released the slot may end and the port go.
      std::lock_guard<std::mutex> lock(raw->gate_lock);
      raw->gate_open = true;
      raw->gate_changed.notify_all();
    }
    closer.join();
    EXPECT_TRUE(returned);
    if (!from_destructor) {
      EXPECT_TRUE(raw->slot_done);
      Inbox inbox(raw);
      EXPECT_TRUE(inbox.Wait(KX_DISCONNECT, 1s));
    }
  }
  ::close(listener);
}

}  // namespace
