// Socket links against real peers on loopback: plain sockets, socat, an HTTP proxy (tinyproxy),
// a SOCKS server (dante) and a Moxa control client speaking ASPP.
#include "host/links/vconn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/missing.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct Msg {
  uint32_t code;
  std::string data;
};

// Takes every message waiting in a link's queue.
std::vector<Msg> Drain(Vconn& c) {
  std::vector<Msg> out;
  while (_msgque* m = c.que._get(-1)) {
    Msg msg{m->code, {}};
    if (m->pointer != nullptr) {
      if (m->code == KX_CANREAD) {
        uint32_t len;
        std::memcpy(&len, m->pointer, 4);
        msg.data.assign(static_cast<char*>(m->pointer) + 4, len);
      } else {
        msg.data = static_cast<char*>(m->pointer);
      }
      Free(m->pointer);
    }
    std::free(m);
    out.push_back(msg);
  }
  return out;
}

// Runs event passes until `done` says so (or 5 s pass), collecting the messages.
template <class Done>
std::vector<Msg> Pump(Vconn& c, Done done, std::vector<Msg> got = {}) {
  auto end = std::chrono::steady_clock::now() + 5s;
  while (!done(got) && std::chrono::steady_clock::now() < end) {
    c.Processing(10, 1);
    for (auto& m : Drain(c)) got.push_back(m);
  }
  return got;
}

bool Has(const std::vector<Msg>& got, uint32_t code) {
  for (const auto& m : got) if (m.code == code) return true;
  return false;
}

std::string Received(const std::vector<Msg>& got) {
  std::string all;
  for (const auto& m : got) if (m.code == KX_CANREAD) all += m.data;
  return all;
}

std::string Link(int port, const char* host = "*") {
  return "TCP:" + std::to_string(port) + "/SOCKET:" + host;
}

TEST(Vconn, ListeningLinkAcceptsReadsAndSeesTheClose) {
  int port = FreeTcpPort();
  Vconn server;
  ASSERT_EQ(server._Vopen(Link(port).c_str()), 1);
  EXPECT_EQ(server._Vopen("anything"), 1);  // already open: nothing changes
  int client = ConnectTcp(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(SendAll(client, "hello"));
  auto got = Pump(server, [](auto& g) { return Received(g) == "hello"; });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, KX_CONNECT);  // connect comes before the data of the same pass
  EXPECT_EQ(Received(got), "hello");
  EXPECT_TRUE(server.flags & kVConnected);

  EXPECT_EQ(server.Vwrite("world", 5), 5);
  EXPECT_EQ(ReceiveFor(client, 2s, 5), "world");
  char peer[16];
  unsigned char addr[4];
  int peer_port = 0;
  EXPECT_EQ(server.GetPeer(peer, addr, nullptr, &peer_port), 0);
  EXPECT_STREQ(peer, "127.0.0.1");
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_EQ(peer_port, ntohs(local.sin_port));  // in host order

  close(client);
  got = Pump(server, [](auto& g) { return Has(g, KX_DISCONNECT); });
  EXPECT_TRUE(Has(got, KX_DISCONNECT));
  EXPECT_TRUE(server.flags & kVPeerClosed);
  EXPECT_FALSE(server.flags & kVOpen);  // the default slot closed the link
}

// One wait for the link and the caller's descriptors: a readable descriptor ends it without a
// link event; the link's connect, data and close are dispatched from the same wait.
TEST(Vconn, WaitAndProcessWaitsForTheLinkAndTheWakeDescriptors) {
  int port = FreeTcpPort();
  Vconn server;
  ASSERT_EQ(server._Vopen(Link(port).c_str()), 1);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_FALSE(server.WaitAndProcess(0, 1, {pipe_fds[0], -1}));  // nothing ready
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  EXPECT_TRUE(server.WaitAndProcess(5000, 1, {-1, pipe_fds[0]}));
  EXPECT_TRUE(Drain(server).empty());

  int client = ConnectTcp(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(SendAll(client, "ping"));
  std::vector<Msg> got;
  auto pump = [&](auto done) {
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      server.WaitAndProcess(1000, 1, {});
      for (auto& m : Drain(server)) got.push_back(m);
    }
  };
  pump([&] { return Received(got) == "ping"; });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].code, KX_CONNECT);
  EXPECT_EQ(Received(got), "ping");
  close(client);
  pump([&] { return Has(got, KX_DISCONNECT); });
  EXPECT_TRUE(Has(got, KX_DISCONNECT));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// What waits when a pass runs reaches the queue as one message, however it is told apart: bytes
// alone (read without their count), more bytes than the first receive takes, bytes with the
// peer's close behind them.
TEST(Vconn, WhatWaitsIsPostedWholeInOnePass) {
  struct Case { const char* name; size_t size; bool close_after; } cases[] = {
      {"small", 64, false}, {"larger than one receive", 20000, false}, {"with the close", 300, true}};
  for (const auto& c : cases) {
    int port = FreeTcpPort();
    Vconn server;
    ASSERT_EQ(server._Vopen(Link(port).c_str()), 1);
    int client = ConnectTcp(port);
    ASSERT_GE(client, 0);
    auto got = Pump(server, [](auto& g) { return Has(g, KX_CONNECT); });
    ASSERT_TRUE(Has(got, KX_CONNECT)) << c.name;
    std::string data(c.size, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(SendAll(client, data));
    if (c.close_after) close(client);
    // Wait until every byte has arrived, then run one pass.
    pollfd p{client, POLLIN, 0};
    for (auto end = std::chrono::steady_clock::now() + 5s;
         server.Vstat(0x202001) < static_cast<int>(c.size) && std::chrono::steady_clock::now() < end;) {
      ::poll(&p, 0, 1);
    }
    server.Processing(1000, 1);
    got = Drain(server);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].code, KX_CANREAD) << c.name;
    EXPECT_EQ(got[0].data, data) << c.name;
    if (c.close_after) {
      got = Pump(server, [](auto& g) { return Has(g, KX_DISCONNECT); });
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_EQ(got[0].code, KX_DISCONNECT) << c.name;
    } else {
      close(client);
    }
  }
}

// A link that counts its writable events.
struct WriteCounter : Vconn {
  int writable = 0;
  void OnCANWRITE() override { ++writable; }
};

// Each write is followed by one writable event; a write the socket did not take whole gets its
// event only once the peer has read and the socket has room again.
TEST(Vconn, OneWritableEventFollowsEachWrite) {
  int port = FreeTcpPort();
  WriteCounter server;
  ASSERT_EQ(server._Vopen(Link(port).c_str()), 1);
  int client = ConnectTcp(port);
  ASSERT_GE(client, 0);
  for (auto end = std::chrono::steady_clock::now() + 5s; server.writable == 0 && std::chrono::steady_clock::now() < end;) {
    server.Processing(100, 1);
  }
  ASSERT_EQ(server.writable, 1) << "the event after the connect";
  server.Processing(0, 1);
  EXPECT_EQ(server.writable, 1) << "no write, no event";
  ASSERT_EQ(server.Vwrite("abc", 3), 3);
  server.Processing(60000, 1);
  EXPECT_EQ(server.writable, 2);
  server.Processing(0, 1);
  EXPECT_EQ(server.writable, 2);
  EXPECT_EQ(ReceiveFor(client, 5s, 3), "abc");

  // The peer reads nothing: write until the socket takes less than it is given.
  std::string block(65536, 'z');
  int n = 0;
  for (int i = 0; i < 10000; ++i) {
    n = server.Vwrite(block.data(), static_cast<int>(block.size()));
    ASSERT_GE(n, 0);
    if (n < static_cast<int>(block.size())) break;
  }
  ASSERT_LT(n, static_cast<int>(block.size()));
  int before = server.writable;
  for (auto end = std::chrono::steady_clock::now() + 10s; server.writable == before && std::chrono::steady_clock::now() < end;) {
    ReceiveFor(client, 100ms, 1);
    server.Processing(10, 1);
  }
  EXPECT_EQ(server.writable, before + 1);
  close(client);
}

TEST(Vconn, DisconnectRunsEvenWithoutDispatch) {
  int port = FreeTcpPort();
  Vconn server;
  ASSERT_EQ(server._Vopen(Link(port).c_str()), 1);
  int client = ConnectTcp(port);
  for (int i = 0; i < 20 && !(server.flags & kVConnected); ++i) server._Processing(10, 0);
  ASSERT_TRUE(server.flags & kVConnected);
  EXPECT_TRUE(Drain(server).empty());  // no slots ran
  close(client);
  for (int i = 0; i < 50 && !(server.flags & kVPeerClosed); ++i) server._Processing(10, 0);
  auto got = Drain(server);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, KX_DISCONNECT);
}

TEST(Vconn, ConnectLinkToSocatEchoes) {
  int port = FreeTcpPort();
  // socat serves each connection in a child of its own, so the wait for it uses up none.
  ChildProcess echo({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                     "EXEC:cat"});
  ASSERT_TRUE(WaitForListener(port));
  Vconn link;
  char text[256] = "x";
  ASSERT_EQ(link.Connect("TCP", "127.0.0.1", text, port), 1) << text;
  EXPECT_STREQ(text, "");
  EXPECT_EQ(link.Vwrite("ping", 4), 4);
  auto got = Pump(link, [](auto& g) { return Received(g) == "ping"; });
  EXPECT_EQ(Received(got), "ping");
  EXPECT_EQ(link.Vstat(0x202006), 1);
  EXPECT_EQ(link.Vstat(0x202023), 1);
  EXPECT_EQ(link.Vstat(0x12345), kVNotSupported);
  EXPECT_EQ(link.Vctl(0x12345, 0), kVNotSupported);
  EXPECT_EQ(link.Vctl(V_DISCONNECT, 0), 0);
  got = Pump(link, [](auto& g) { return Has(g, KX_DISCONNECT); });
  EXPECT_TRUE(Has(got, KX_DISCONNECT));
}

// An outgoing link reaches a host by name and by an IPv6 address: the listener stands on the
// address the resolver gives for the name, and on ::1.
TEST(Vconn, ConnectLinkReachesNamesAndIPv6) {
  for (const char* host : {"localhost", "::1"}) {
    SCOPED_TRACE(host);
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    ASSERT_EQ(getaddrinfo(host, "0", &hints, &found), 0);
    int listener = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, found->ai_addr, found->ai_addrlen), 0);
    freeaddrinfo(found);
    ASSERT_EQ(listen(listener, 1), 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const int port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    Vconn link;
    char text[256] = "x";
    ASSERT_EQ(link.Connect("TCP", host, text, port), 1) << text;
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(link.Vwrite("ping", 4), 4);
    EXPECT_EQ(ReceiveFor(peer, 5s, 4), "ping");
    close(peer);
    close(listener);
  }
}

TEST(Vconn, ConnectLinkFailures) {
  Vconn refused;
  char text[256];
  int port = FreeTcpPort();  // nobody listens
  EXPECT_EQ(refused.ConnectLink(Link(port, "127.0.0.1").c_str(), text), 0);
  EXPECT_STREQ(text, "Windows Sockets error 111");

  Vconn slow;
  slow.wait_ms = 300;
  // A listener that never accepts, with its backlog full, leaves a new connect hanging.
  int l = ListenLoopback(&port, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  EXPECT_EQ(slow.ConnectLink(Link(port, "127.0.0.1").c_str(), text), 0);
  EXPECT_STREQ(text, "wait timeout");
  for (int f : fillers) close(f);
  close(l);
}

TEST(Vconn, LinkStringErrors) {
  struct { const char* link; int code; const char* text; } cases[] = {
      {"SOCKET:*", kVBadLink, "can support 'TCP: or UDP:' only"},
      {"RAS:Office", kVBadLink, "can support 'TCP: or UDP:' only"},
      {"TCP:1234", kVBadLink, "unsupported 'TCP:1234'"},
      {"TCP:1234/RAS:Office", kVDialFailed, "RAS error 'dial-up networking is not available'"},
      {"UDP:0/SOCKET:*", kVSocketError, "error 95 while listen()"},
      {"TCP:1/SOCKET:no.such.host.invalid", kVSocketError, "error gethostbyname(no.such.host.invalid)"},
  };
  for (const auto& c : cases) {
    Vconn link;
    EXPECT_EQ(link._Vopen(c.link), c.code) << c.link;
    char text[256];
    EXPECT_EQ(link.Verror(text), c.code);
    EXPECT_STREQ(text, c.text) << c.link;
    auto got = Drain(link);  // open errors are not reported; a dial tells its state
    if (c.code == kVDialFailed) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].data, "RAS.STATE = ERROR");
    } else {
      EXPECT_TRUE(got.empty()) << c.link;
    }
  }
  Vconn fresh;
  char text[256];
  EXPECT_EQ(fresh.Verror(text), 0);
  EXPECT_STREQ(text, "NO ERROR");
  EXPECT_EQ(fresh.Vread(text, 10), kVNotConnected);
}

TEST(Vconn, ParameterTableKeepsThirtyOneNames) {
  Vconn link;
  for (int i = 0; i < 31; ++i) link.MakeNONSTD(("P" + std::to_string(i)).c_str(), "v", 0);
  Drain(link);
  link.MakeNONSTD("p5", "changed", 1);
  link.MakeNONSTD("EXTRA", "lost", 1);
  char value[256];
  EXPECT_EQ(link.Vgetpar("P5", value), 1);
  EXPECT_STREQ(value, "changed");
  EXPECT_EQ(link.Vgetpar("EXTRA", value), kVNoParameter);
  EXPECT_EQ(link.Vgetpar("NONSTD", value), 1);
  EXPECT_STREQ(value, "EXTRA");
  auto got = Drain(link);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "p5 = changed");
  EXPECT_EQ(got[1].data, "EXTRA = ");  // the slot still runs
}

// A listening service: its server list and its waiting acceptor.
TEST(ServerList, HoldsAtMostItsUsers) {
  int port = FreeTcpPort();
  ccb list;
  InitCCB(&list, 2);
  std::snprintf(list.link, sizeof list.link, "TCP:%d/SOCKET:*", port);
  std::vector<Vconn*> conns;
  auto serve = [&] {
    for (int i = 0; i < 20; ++i) {
      if (Vconn* c = MakeIncom<Vconn>(&list)) conns.push_back(c);
      for (Vconn* c : conns) c->_Processing(5, 1);
    }
  };
  serve();
  EXPECT_EQ(list.connections, 1);
  EXPECT_EQ(list.waiting, 1);
  int a = ConnectTcp(port), b = ConnectTcp(port), third = ConnectTcp(port);
  serve();
  EXPECT_EQ(list.connections, 2);
  EXPECT_EQ(list.waiting, 0);  // with the user limit reached no acceptor waits
  int connected = 0;
  for (Vconn* c : conns) connected += (c->flags & kVConnected) ? 1 : 0;
  EXPECT_EQ(connected, 2);
  EXPECT_EQ(Broadcast2CCB(&list, KX_SHUTDOWN), 2);
  EXPECT_EQ(ClassExist(&list, conns[0]), 1);

  // One leaves: its object goes, a new acceptor takes the third caller.
  delete conns[0];
  conns.erase(conns.begin());
  serve();
  connected = 0;
  for (Vconn* c : conns) connected += (c->flags & kVConnected) ? 1 : 0;
  EXPECT_EQ(connected, 2);
  EXPECT_EQ(list.connections, 2);
  for (Vconn* c : conns) delete c;
  EXPECT_EQ(list.connections, 0);
  EXPECT_GE(list.shared_socket, 0);  // the port keeps listening for the next acceptor
  int fourth = ConnectTcp(port);
  EXPECT_GE(fourth, 0);
  close(fourth);
  CloseCCB(&list);
  EXPECT_EQ(list.shared_socket, -1);
  EXPECT_LT(ConnectTcp(port), 0);
  close(a);
  close(b);
  close(third);
}

TEST(Vconn, MoxaControlLinkSetsTheOwnersLine) {
  int data_port = FreeTcpPort(), control_port = FreeTcpPort();
  Vconn owner;
  std::string link = "MOXSIM:" + std::to_string(control_port) + "/TCP:" + std::to_string(data_port) + "/SOCKET:*";
  ASSERT_EQ(owner._Vopen(link.c_str()), 1) << owner.error_text;
  EXPECT_EQ(owner.role, 1);
  int data = ConnectTcp(data_port);
  int control = ConnectTcp(control_port);
  ASSERT_GE(data, 0);
  ASSERT_GE(control, 0);
  // A packet split over two sends, then two packets in one send.
  SendAll(control, std::string("\x10\x02\x06", 3));
  Pump(owner, [&](auto&) { return owner.brother->control.count == 3; });
  SendAll(control, std::string("\x03\x12\x02\x01\x00\x13\x00", 7));
  auto got = Pump(owner, [](auto& g) {
    int n = 0;
    for (auto& m : g) n += m.code == KX_NONSTD;
    return n == 4;
  });
  std::vector<std::string> nonstd;
  for (auto& m : got) if (m.code == KX_NONSTD) nonstd.push_back(m.data);
  EXPECT_EQ(nonstd, (std::vector<std::string>{"COM.FRAME = 8N1", "COM.SPEED = 9600", "COM.DTR = ON",
                                              "COM.RTS = OFF"}));
  EXPECT_EQ(ReceiveFor(control, 2s, 11), std::string("\x10OK\x12OK\x13\x03\x01\x01\x00", 11));
  char speed[256];
  EXPECT_EQ(owner.Vgetpar("COM.SPEED", speed), 1);
  EXPECT_STREQ(speed, "9600");
  close(control);
  close(data);
}

// A Moxa link that listens on one address listens there with both ports.
TEST(Vconn, MoxaControlPortListensOnTheDataPortsAddress) {
  int data_port = FreeTcpPort(), control_port = FreeTcpPort();
  Vconn owner;
  std::string link =
      "MOXSIM:" + std::to_string(control_port) + "/TCP:" + std::to_string(data_port) + "/SOCKET:*127.0.0.1";
  ASSERT_EQ(owner._Vopen(link.c_str()), 1) << owner.error_text;
  const std::map<int, std::string> ports = ListeningTcpPorts(::getpid());
  ASSERT_EQ(ports.count(data_port), 1u);
  ASSERT_EQ(ports.count(control_port), 1u);
  EXPECT_EQ(ports.at(data_port), "127.0.0.1");
  EXPECT_EQ(ports.at(control_port), "127.0.0.1");
}

// The waiting objects of a server list with a Moxa control port share its listening socket, as
// they share the data port: both open, a client reaches either port, and the control port
// listens until the list is closed.
TEST(ServerList, ObjectsWithAMoxaControlPortShareIt) {
  int data_port = FreeTcpPort(), control_port = FreeTcpPort();
  while (control_port == data_port) control_port = FreeTcpPort();
  ccb list;
  InitCCB(&list, 3);
  list.max_waiting = 2;
  std::snprintf(list.link, sizeof list.link, "MOXSIM:%d/TCP:%d/SOCKET:*", control_port, data_port);
  Vconn* first = MakeIncom<Vconn>(&list);
  Vconn* second = MakeIncom<Vconn>(&list);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr) << "the second object's control port did not open";
  EXPECT_EQ(list.waiting, 2);
  int data = ConnectTcp(data_port), control = ConnectTcp(control_port);
  ASSERT_GE(data, 0);
  ASSERT_GE(control, 0);
  SendAll(control, std::string("\x13\x00", 2));
  std::string reply;
  auto end = std::chrono::steady_clock::now() + 10s;
  while (reply.size() < 5 && std::chrono::steady_clock::now() < end) {
    first->Processing(5, 1);
    second->Processing(5, 1);
    reply += ReceiveFor(control, 5ms, 1);
  }
  EXPECT_EQ(reply, std::string("\x13\x03\x01\x01\x00", 5));
  close(control);
  close(data);
  delete first;
  delete second;
  int again = ConnectTcp(control_port);
  EXPECT_GE(again, 0) << "the control port closed with the objects";
  if (again >= 0) close(again);
  CloseCCB(&list);
  EXPECT_LT(ConnectTcp(control_port), 0);
}

// Proxies started for one test, each on a free port of 127.0.0.1.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    echo_port_ = FreeTcpPort();
    echo_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/socat", "TCP-LISTEN:" + std::to_string(echo_port_) + ",bind=127.0.0.1,reuseaddr,fork",
        "EXEC:cat"});
    ASSERT_TRUE(WaitForListener(echo_port_));
  }
  void TearDown() override { RemoveTree(dir_); }

  // Opens a link to the proxy and waits for the connection.
  void ConnectTo(Vconn& link, int proxy_port) {
    char text[256];
    ASSERT_EQ(link.Connect("TCP", "127.0.0.1", text, proxy_port), 1) << text;
  }

  std::string dir_ = MakeTempFolder("proxy");
  int echo_port_ = 0;
  std::unique_ptr<ChildProcess> echo_;
};

TEST_F(ProxyTest, HttpConnectTunnel) {
  if (!std::filesystem::exists("/usr/bin/tinyproxy")) VOLMORA_MISSING("tinyproxy is not installed");
  int proxy_port = FreeTcpPort();
  WriteFile(dir_ + "/tiny.conf", "Port " + std::to_string(proxy_port) +
                                     "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nConnectPort " +
                                     std::to_string(echo_port_) + "\nMaxClients 10\n");
  ChildProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", dir_ + "/tiny.conf"});
  ASSERT_TRUE(WaitForListener(proxy_port));
  Vconn link;
  ConnectTo(link, proxy_port);
  EXPECT_EQ(link.VHTTPCONNECT(echo_port_, "127.0.0.1"), 1) << link.error_text;
  EXPECT_EQ(link.Vwrite("through", 7), 7);
  auto got = Pump(link, [](auto& g) { return Received(g).size() >= 7; });
  EXPECT_EQ(Received(got), "through");  // the first bytes of the tunnel are the peer's own

  Vconn refused;  // a port the proxy does not allow
  ConnectTo(refused, proxy_port);
  EXPECT_EQ(refused.VHTTPCONNECT(FreeTcpPort(), "127.0.0.1"), kVNotConnected);
  EXPECT_NE(std::string(refused.error_text).find("VHTTPCONNECT: connection error"), std::string::npos);
}

TEST_F(ProxyTest, Socks4Tunnel) {
  if (!std::filesystem::exists("/usr/sbin/danted")) VOLMORA_MISSING("dante-server is not installed");
  int proxy_port = FreeTcpPort();
  WriteFile(dir_ + "/danted.conf",
            "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(proxy_port) +
                "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                "user.privileged: root\nuser.unprivileged: nobody\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }\n");
  ChildProcess proxy({"/usr/sbin/danted", "-f", dir_ + "/danted.conf"});
  ASSERT_TRUE(WaitForListener(proxy_port)) << proxy.Err();
  Vconn link;
  ConnectTo(link, proxy_port);
  EXPECT_EQ(link.VSOCKS4(1, echo_port_, "127.0.0.1", "volmora"), 1) << link.error_text;
  EXPECT_EQ(link.Vwrite("socks!", 6), 6);
  auto got = Pump(link, [](auto& g) { return Received(g).size() >= 6; });
  EXPECT_EQ(Received(got), "socks!");

  Vconn nowhere;  // the proxy cannot reach the target
  ConnectTo(nowhere, proxy_port);
  EXPECT_EQ(nowhere.VSOCKS4(1, FreeTcpPort(), "127.0.0.1", "volmora"), kVNotConnected);
  EXPECT_STREQ(nowhere.error_text, "SOCKS4: result code (91)");
}

}  // namespace
