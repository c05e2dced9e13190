// MOXSIM links against a test peer that plays the remote COM-port driver over loopback: ASPP
// commands on the control port become NONSTD events in the command's order and are answered,
// the data flows on the data port, and the control channel ends with the data connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/comm/comm.h"
#include "platform/comm/tests/comm_fixture.h"
#include "tests/support/net.h"

namespace {

using namespace comm_test;
using testing_support::ConnectTcp;
using testing_support::ReceiveFor;
using testing_support::SendAll;
using testing_support::WaitFor;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string Link(int control, int data) {
  return "MOXSIM:" + std::to_string(control) + "/TCP:" + std::to_string(data) + "/SOCKET:*127.0.0.1";
}

// Records "NAME=VALUE" of every NONSTD event as the handle reports it on the library's thread.
struct Settings {
  std::mutex mu;
  std::vector<std::string> seen;
  void Attach(EventRecorder* events) {
    events->on_event = [this](int kind, int h) {
      if (kind != kVEventNonstd) return;
      char name[kVTextMax + 1] = "", value[kVTextMax + 1] = "";
      Vgetpar(h, "NONSTD", name);
      Vgetpar(h, name, value);
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(std::string(name) + "=" + value);
    };
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mu);
    return seen;
  }
  bool WaitCount(size_t n) {
    return WaitFor([&] { return Seen().size() >= n; }, 5s);
  }
};

// True when the peer has closed `fd` (a read gives the end of the stream).
bool ClosedByPeer(int fd) {
  return WaitFor([&] {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }, 5s);
}

TEST(Moxsim, ControlCommandsBecomeParameterEventsBesideTheData) {
  int control = FreePort(), data = FreePort();
  int h = Vopen(Link(control, data).c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  EventRecorder events;
  Settings settings;
  settings.Attach(&events);
  events.Attach(h);

  // The driver sets the line before it opens the data connection.
  int ctl = ConnectTcp(control);
  ASSERT_GE(ctl, 0);
  ASSERT_TRUE(SendAll(ctl, Bytes({0x10, 2, 6, 0x03})));
  EXPECT_EQ(ReceiveFor(ctl, 5s, 3), Bytes({0x10, 'O', 'K'}));
  ASSERT_TRUE(settings.WaitCount(2));

  int peer = ConnectTcp(data);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(events.WaitKind(kVEventConnect));
  ASSERT_EQ(Vwrite(h, "to the driver", 13), 13);
  EXPECT_EQ(ReceiveFor(peer, 5s, 13), "to the driver");
  ASSERT_TRUE(SendAll(peer, "from the driver"));
  ASSERT_TRUE(events.WaitData(15));
  EXPECT_EQ(events.Data(), "from the driver");

  // A packet split over two sends, followed in the second by an unknown command.
  ASSERT_TRUE(SendAll(ctl, Bytes({0x2C, 4, 10})));
  ASSERT_TRUE(SendAll(ctl, Bytes({0x1F, 0, 1, 0x77, 0})));
  EXPECT_EQ(ReceiveFor(ctl, 5s, 8), Bytes({0x2C, 3, 1, 1, 1, 0x77, 'O', 'K'}));
  ASSERT_TRUE(settings.WaitCount(6));
  std::vector<std::string> expected = {"COM.FRAME=8N1", "COM.SPEED=9600", "COM.FRAME=8?2",
                                       "COM.DTR=OFF",   "COM.RTS=ON",     "COM.SPEED=115200"};
  EXPECT_EQ(settings.Seen(), expected);
  char value[kVTextMax + 1] = "";
  ASSERT_EQ(Vgetpar(h, "com.speed", value), 1);
  EXPECT_STREQ(value, "115200");

  // The data connection ends: the disconnect event, and the control channel closes with it.
  ::close(peer);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  EXPECT_TRUE(ClosedByPeer(ctl));
  std::vector<int> kinds = events.Kinds();
  EXPECT_EQ(kinds.front(), kVEventNonstd);  // the line was set before the connection
  EXPECT_EQ(kinds.back(), kVEventDisconnect);
  ::close(ctl);
  Vclose(h);

  // Both ports are free again for the next open.
  h = Vopen(Link(control, data).c_str());
  EXPECT_GT(h, 0) << LastError(-1);
  Vclose(h);
}

TEST(Moxsim, ANewerControlConnectionReplacesTheOlder) {
  int control = FreePort(), data = FreePort();
  int h = Vopen(Link(control, data).c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  int first = ConnectTcp(control);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(SendAll(first, Bytes({0x12, 2})));  // half a packet, never finished
  int second = ConnectTcp(control);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(ClosedByPeer(first));
  // The new session starts with an empty buffer: its packet is read from its own first byte.
  ASSERT_TRUE(SendAll(second, Bytes({0x13, 0})));
  EXPECT_EQ(ReceiveFor(second, 5s, 5), Bytes({0x13, 3, 1, 1, 0}));
  ::close(first);
  ::close(second);
  Vclose(h);
}

TEST(Moxsim, ATakenControlPortFailsTheOpenAndFreesTheDataPort) {
  int control = 0;
  int taken = ListenLoopback(&control);
  int data = FreePort();
  EXPECT_EQ(Vopen(Link(control, data).c_str()), kVErrSystem);
  EXPECT_NE(LastError(-1).find("while open Moxa control"), std::string::npos) << LastError(-1);
  int h = Vopen(("TCP:" + std::to_string(data) + "/SOCKET:*127.0.0.1").c_str());
  EXPECT_GT(h, 0) << LastError(-1);
  Vclose(h);
  ::close(taken);
}

}  // namespace
