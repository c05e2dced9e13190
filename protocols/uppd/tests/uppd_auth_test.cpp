// The handshake between our client and our server, and against raw peers that break it: users
// and passwords, the server's checks of every received field, the client's check of the
// server's proof, standard data before authentication, the time limits and what an owner waits
// for, logons held for the owner's admission, and proxy texts;
// and our client reaching our server through tinyproxy (HTTP CONNECT) and dante (SOCKS4).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "protocols/uppd/tests/uppd_wire.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using namespace uppdtest;
using namespace vuppd;

// Standard data with one partition of meter readings (2 channels, 3 zones).
std::string MettvalData() {
  std::string m = BE32(kStdData) + std::string(8, '\0') + BE32(1) + BE32(2) + BE32(77) + BE32(1);
  m += BE32(DTYPE_METTVAL) + BE32(2) + BE32(3) + BE32(1704067200) + BE32(11) + BE32(12) +
       std::string("\x01\x02\x03\0", 4);
  for (int i = 0; i < 6; ++i) {
    double v = 100.5 + i;
    unsigned char b[8];
    swap(&v, b, 8);
    m.append(reinterpret_cast<char*>(b), 8);
  }
  m += std::string("\x64\x65\x66\x67\x68\x69\0\0", 8);
  return m;
}

class UppdAuth : public testing::Test {
 protected:
  void SetUp() override {
    port_ = FreeTcpPort();
    server_.check_user = true;
    server_.known_user = "meter";
    server_.known_password = "s3cret";
    ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  }
  // Our client: its state once the handshake has ended either way.
  int Logon(Conn& client, const char* user, const char* password, const char* proxy = nullptr) {
    int r = proxy != nullptr ? client.Start("127.0.0.1", port_, user, password, proxy)
                             : client.Start("127.0.0.1", port_, user, password);
    EXPECT_EQ(r, 1);
    Until([&] { return client.GetState() == kUppdLinked || client.GetState() < 0; }, {&server_, &client}, 20s);
    return client.GetState();
  }
  // A raw client that has read the server's first message (and acknowledged it).
  std::unique_ptr<Wire> RawClient(Pkt* info = nullptr) {
    auto w = std::make_unique<Wire>(ConnectTcp(port_));
    auto p = w->Read({&server_});
    EXPECT_TRUE(p);
    if (!p) return w;
    EXPECT_EQ(p->control, 0xC0);
    EXPECT_EQ(p->data.size(), 32u);
    EXPECT_EQ(p->data.substr(0, 4), BE32(GEN_DTYPE_AUTHSRVINFO));
    EXPECT_EQ(p->data.substr(12, 4), BE32(16));
    w->Send(0, p->from, 0xC1, 0, "");
    if (info != nullptr) *info = *p;
    return w;
  }

  int port_ = 0;
  Conn server_;
};

TEST_F(UppdAuth, TheConfiguredPairLogsOnAndItsDataComesIn) {
  Conn client;
  ASSERT_EQ(Logon(client, "meter", "s3cret"), kUppdLinked) << client.log << server_.log;
  EXPECT_TRUE(client.Said("---- CLIENT: LINKED"));
  ASSERT_TRUE(Until([&] { return server_.Authenticated(); }, {&server_, &client}));
  EXPECT_EQ(server_.GetState(), kUppdConnected);
  client.SendMessage(Message(MettvalData()));
  ASSERT_TRUE(Until([&] { return !server_.std_data.empty(); }, {&server_, &client}));
  EXPECT_TRUE(server_.Said("RECV: Standart data (112bytes)")) << server_.log;
  EXPECT_TRUE(server_.Said("data_id=1 group_id=2 obj_id=77 part_cnt=1\n*** Partition 1  DTYPE_METTVAL\n"
                           "chan_cnt=2 tz_cnt=3 ts=1704067200\nChannels  1:11 2:12\nZones  1:1 2:2 3:3\n"
                           "Channel 11 values:qualities  100.5:100 101.5:101 102.5:102\n"
                           "Channel 12 values:qualities  103.5:103 104.5:104 105.5:105\n"))
      << server_.log;
  EXPECT_TRUE(client.Said("SEND: Client autentification query"));
  EXPECT_TRUE(server_.Said("SEND: Server autentification query"));
}

TEST_F(UppdAuth, AWrongPairIsRefusedAndTheConnectionEnds) {
  struct Case {
    const char* user;
    const char* password;
    const char* server_says;
  } cases[] = {
      {"meter", "wrong", "ERR: GEN_DTYPE_AUTHCLNTREQ bad hmac_md5 (probably, bad password)"},
      {"meter", "", "ERR: GEN_DTYPE_AUTHCLNTREQ bad hmac_md5 (probably, bad password)"},
      {"other", "s3cret", "ERR: User other not exist"},
      {"", "s3cret", "ERR: User  not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    server_.log.clear();
    Conn client;
    EXPECT_EQ(Logon(client, c.user, c.password), kUppdRefused);
    EXPECT_TRUE(client.Said("ERR: GEN_DTYPE_AUTHSRVRESP stat=0xFF, bad User/Password?")) << client.log;
    EXPECT_TRUE(server_.Said(c.server_says)) << server_.log;
    // Once the refusal is delivered the server closes; its key stayed zero and it listens again.
    ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_, &client}));
    EXPECT_FALSE(server_.Authenticated());
    ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  }
}

TEST_F(UppdAuth, TheBaseUserCheckExpectsTheEmptyPasswordForAnyUser) {
  server_.check_user = false;
  Conn good;
  EXPECT_EQ(Logon(good, "anyone", ""), kUppdLinked) << good.log << server_.log;
  good.Vclose();
  ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_}));
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  Conn bad;
  EXPECT_EQ(Logon(bad, "anyone", "x"), kUppdRefused);
}

TEST_F(UppdAuth, ASecondCollectorWaitsUntilTheFirstHasGone) {
  Conn first;
  ASSERT_EQ(Logon(first, "meter", "s3cret"), kUppdLinked);
  Wire second(ConnectTcp(port_));  // taken by the listening socket's queue, not served
  EXPECT_FALSE(second.Read({&server_, &first}, 300ms));
  first.Vclose();
  ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_}));
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);  // as the service does at once
  auto p = second.Read({&server_});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data.substr(0, 4), BE32(GEN_DTYPE_AUTHSRVINFO));
}

TEST_F(UppdAuth, StandardDataBeforeTheHandshakeIsDropped) {
  auto w = RawClient();
  std::string data = MettvalData();
  ASSERT_TRUE(w->Send(4, 0, 0xC0, 0, data));  // signed with the zero key, as anything before the handshake
  auto p = w->Read({&server_});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->control, 0xC1);
  ASSERT_TRUE(Until([&] { return server_.Said("ERR: not authenticated"); }, {&server_}));
  EXPECT_TRUE(server_.std_data.empty());
  ASSERT_TRUE(w->Send(4, 0, 0xC0, 0, BE32(kStdDataQuery)));
  ASSERT_TRUE(w->Read({&server_}));
}

TEST_F(UppdAuth, EveryFieldOfTheClientsRequestIsChecked) {
  auto request = [](uint32_t name_len, const std::string& name, uint32_t chal_len, uint32_t hk_len, size_t cut) {
    std::string m = BE32(GEN_DTYPE_AUTHCLNTREQ) + BE32(name_len) + name + BE64(42) + BE32(chal_len) +
                    std::string(16, 'c') + BE32(hk_len) + std::string(16, 'd');
    return m.substr(0, m.size() - cut);
  };
  struct Case {
    const char* what;
    std::string message;
    const char* trace;
  } cases[] = {
      {"name longer than 255", request(301, std::string(300, 'n') + '\0', 16, 16, 0),
       "ERR: GEN_DTYPE_AUTHCLNTREQ bad length"},
      {"name length beyond the message", request(4000, std::string("meter\0", 6), 16, 16, 0),
       "ERR: GEN_DTYPE_AUTHCLNTREQ bad length"},
      {"name without its NUL", request(5, "meter", 16, 16, 0), "ERR: GEN_DTYPE_AUTHCLNTREQ bad length"},
      {"NUL inside the name", request(6, std::string("me\0er\0", 6), 16, 16, 0),
       "ERR: GEN_DTYPE_AUTHCLNTREQ bad length"},
      {"cut short", request(6, std::string("meter\0", 6), 16, 16, 3), "ERR: GEN_DTYPE_AUTHCLNTREQ bad length"},
      {"challenge of 15", request(6, std::string("meter\0", 6), 15, 16, 0),
       "ERR: GEN_DTYPE_AUTHCLNTREQ bad challenge length"},
      {"challenge of 4000", request(6, std::string("meter\0", 6), 4000, 16, 0),
       "ERR: GEN_DTYPE_AUTHCLNTREQ bad challenge length"},
      {"digest length 20", request(6, std::string("meter\0", 6), 16, 20, 0), "ERR: GEN_DTYPE_AUTHCLNTREQ bad hk_len"},
      {"wrong digest", request(6, std::string("meter\0", 6), 16, 16, 0),
       "ERR: GEN_DTYPE_AUTHCLNTREQ bad hmac_md5 (probably, bad password)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.log.clear();
    auto w = RawClient();
    ASSERT_TRUE(w->Send(0, 0, 0xC0, 0, c.message));
    std::optional<Pkt> answer;
    do {
      answer = w->Read({&server_});
    } while (answer && answer->kind() != 0);  // the DISC of our request first
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data.substr(0, 5), BE32(GEN_DTYPE_AUTHSRVRESP) + std::string(1, '\xFF'));
    EXPECT_EQ(answer->data.size(), 8u);
    EXPECT_TRUE(server_.Said(c.trace)) << server_.log;
    w->Send(0, answer->from, 0xC1, 0, "");
    EXPECT_TRUE(w->ClosedWithin({&server_}, 10s));
    ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_}));
    EXPECT_FALSE(server_.Authenticated());
    ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  }
}

TEST_F(UppdAuth, APeerThatDoesNotReadItsAnswersIsCutOff) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Wire w(fd);
  ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdConnected; }, {&server_}));
  ::setsockopt(server_.accepted_socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);  // fills soon
  // First fragments the server answers (the 17th on with BUSY); the answers are never read.
  std::string burst;
  for (int i = 0; i < 512; ++i) burst += Packet(w.key, i % 16, 0, 0x40, 0, "x");
  int sent = 0;
  while (!server_.Said("packets wait for the peer to read them") && sent < 2000) {
    ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ++sent;
    for (int i = 0; i < 50; ++i) server_.Process(0);
  }
  EXPECT_TRUE(server_.Said("ERR: 4096 packets wait for the peer to read them: connection closed"));
  ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_}, 30s))
      << server_.GetState() << " " << server_.log.substr(server_.log.size() > 600 ? server_.log.size() - 600 : 0);
}

// A raw server whose answer carries a wrong proof: the client refuses it and keeps the zero key.
TEST(UppdClient, AServerWithAWrongProofIsRefused) {
  int port = 0;
  int listener = ListenLoopback(&port);
  Conn client;
  ASSERT_EQ(client.Start("127.0.0.1", port, "meter", "s3cret"), 1);
  int fd = -1;
  ASSERT_TRUE(Until([&] { return (fd = fd >= 0 ? fd : ::accept(listener, nullptr, nullptr)) >= 0; }, {&client}));
  Wire w(fd);
  ASSERT_TRUE(w.Send(0, 0, 0xC0, 0, BE32(GEN_DTYPE_AUTHSRVINFO) + BE64(7) + BE32(16) + std::string(16, 's')));
  std::optional<Pkt> p;
  do {
    p = w.Read({&client});
  } while (p && p->kind() != 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data.substr(0, 14), BE32(GEN_DTYPE_AUTHCLNTREQ) + BE32(6) + std::string("meter\0", 6));
  w.Send(0, p->from, 0xC1, 0, "");
  ASSERT_TRUE(w.Send(1, 0, 0xC0, 0, BE32(GEN_DTYPE_AUTHSRVRESP) + std::string(1, '\0') + BE32(16) + std::string(16, 'x') + std::string(3, '\0')));
  ASSERT_TRUE(Until([&] { return client.GetState() == kUppdRefused; }, {&client}));
  EXPECT_TRUE(client.Said("ERR: GEN_DTYPE_AUTHSRVRESP bad hmac_md5")) << client.log;
  // Still the zero key: a packet signed with it is taken and answered.
  ASSERT_TRUE(w.Send(2, 0, 0xC0, 0, BE32(kStdDataQuery)));
  do {
    p = w.Read({&client});
  } while (p && !(p->kind() == kDisc && p->to == 2));
  ASSERT_TRUE(p);
  ::close(listener);
}

TEST_F(UppdAuth, SilenceEndsTheConnection) {
  Conn waiting;
  waiting.fake_clock = true;
  int port = FreeTcpPort();
  ASSERT_EQ(waiting.Start("*", port, "", ""), 1);
  EXPECT_EQ(waiting.DueMs(), static_cast<int>(kStartLimitMs) + 1);  // what its owner may wait
  waiting.now_ms += kStartLimitMs;
  waiting.Process(0);
  EXPECT_EQ(waiting.GetState(), kUppdStarted);
  waiting.now_ms += 1;
  EXPECT_EQ(waiting.DueMs(), 0);
  waiting.Process(0);
  EXPECT_EQ(waiting.GetState(), kUppdError);
  // No time limit runs for it any more: its owner waits for a peer without waking.
  EXPECT_EQ(waiting.DueMs(), -1);
  waiting.now_ms += kSilenceLimitMs + 1;
  waiting.Process(0);
  EXPECT_EQ(waiting.DueMs(), -1);
  EXPECT_TRUE(WaitForListener(port));  // still listening

  server_.fake_clock = true;
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);  // its marks from the held clock
  Conn client;
  ASSERT_EQ(Logon(client, "meter", "s3cret"), kUppdLinked);
  ASSERT_TRUE(Until([&] { return server_.Authenticated(); }, {&server_, &client}));  // nothing more to come
  EXPECT_EQ(server_.DueMs(), static_cast<int>(kSilenceLimitMs) + 1);
  server_.now_ms += kSilenceLimitMs;
  server_.Process(0);
  EXPECT_EQ(server_.GetState(), kUppdConnected);
  server_.now_ms += 1;
  server_.Process(0);
  EXPECT_EQ(server_.GetState(), kUppdError);
  // The socket was shut: both ends see the disconnect.
  ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected && client.GetState() == kUppdDisconnected; },
                    {&server_, &client}));
}

// A peer that connects and never logs on gives the one place up after the logon limit, silent or
// sending a byte now and then; a collector then logs on. A peer that logged on has no such limit.
TEST_F(UppdAuth, APeerThatDoesNotLogOnInTimeLosesThePlace) {
  constexpr uint64_t kLimit = 5000;
  for (bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "a zero byte now and then" : "silent");
    server_.fake_clock = true;
    server_.SetLogonLimit(kLimit);
    ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
    Wire squatter(ConnectTcp(port_));
    ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdConnected; }, {&server_}));
    for (uint64_t waited = 0; waited < kLimit; waited += 1000) {
      if (trickles) {
        ASSERT_TRUE(squatter.SendRaw(std::string(1, '\0')));
      }
      server_.now_ms += 1000;
      server_.Process(5);
      EXPECT_EQ(server_.GetState(), kUppdConnected);
    }
    server_.now_ms += 1;
    server_.Process(0);
    EXPECT_EQ(server_.GetState(), kUppdError);
    EXPECT_TRUE(server_.Said("ERR: no logon within 5000 ms of the connect")) << server_.log;
    EXPECT_TRUE(squatter.ClosedWithin({&server_}, 10s));
    ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_}));
    server_.log.clear();
  }
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  Conn client;
  ASSERT_EQ(Logon(client, "meter", "s3cret"), kUppdLinked);
  ASSERT_TRUE(Until([&] { return server_.Authenticated(); }, {&server_, &client}));
  server_.now_ms += kLimit + kSilenceLimitMs / 2;
  client.Process(0);
  server_.Process(0);
  EXPECT_EQ(server_.GetState(), kUppdConnected) << "a logged-on collector keeps its place";
}

// A server that holds logons keeps a good one unanswered until its owner admits it, and meanwhile
// neither the logon nor the silence limit runs (the owner keeps the peer waiting, not the peer
// itself); once admitted the peer is answered, and its limits run from then. A wrong logon is
// refused at once.
TEST_F(UppdAuth, AHeldLogonIsAnsweredWhenItsOwnerAdmitsIt) {
  constexpr uint64_t kLimit = 5000;
  server_.fake_clock = true;
  server_.SetLogonLimit(kLimit);
  server_.HoldLogons(true);
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  Conn wrong;
  EXPECT_EQ(Logon(wrong, "meter", "wrong"), kUppdRefused);
  ASSERT_TRUE(Until([&] { return server_.GetState() == kUppdDisconnected; }, {&server_, &wrong}));
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  Conn client;
  ASSERT_EQ(client.Start("127.0.0.1", port_, "meter", "s3cret"), 1);
  ASSERT_TRUE(Until([&] { return server_.LogonHeld(); }, {&server_, &client}));
  EXPECT_EQ(server_.HeldSince(), server_.now_ms);
  EXPECT_EQ(server_.DueMs(), -1);
  server_.now_ms += kSilenceLimitMs + kLimit;
  for (int pass = 0; pass < 20; ++pass) {
    server_.Process(1);
    client.Process(1);
  }
  EXPECT_EQ(server_.GetState(), kUppdConnected);
  EXPECT_EQ(client.GetState(), kUppdConnected);  // no answer yet
  EXPECT_FALSE(server_.Said("no logon within"));
  server_.Admit();
  EXPECT_FALSE(server_.LogonHeld());
  ASSERT_TRUE(Until([&] { return client.GetState() == kUppdLinked && server_.Authenticated(); }, {&server_, &client}))
      << client.log << server_.log;
  EXPECT_EQ(server_.DueMs(), static_cast<int>(kSilenceLimitMs) + 1);  // from the admission
}

// A minute spent importing what the peer sent is not the peer's silence; silence after it is.
TEST_F(UppdAuth, TheTimeTakenOverReceivedDataIsNoSilence) {
  server_.fake_clock = true;
  ASSERT_EQ(server_.Start("*", port_, "", ""), 1);
  Conn client;
  ASSERT_EQ(Logon(client, "meter", "s3cret"), kUppdLinked);
  ASSERT_TRUE(Until([&] { return server_.Authenticated(); }, {&server_, &client}));
  server_.parse_takes_ms = kSilenceLimitMs + 1000;
  client.SendMessage(Message(MettvalData()));
  ASSERT_TRUE(Until([&] { return !server_.std_data.empty(); }, {&server_, &client}));
  server_.Process(0);
  EXPECT_EQ(server_.GetState(), kUppdConnected);
  server_.now_ms += kSilenceLimitMs + 1;
  server_.Process(0);
  EXPECT_EQ(server_.GetState(), kUppdError);
}

TEST(UppdStart, ProxyTextsThatDoNotRead) {
  struct Case {
    const char* proxy;
    const char* trace;
  } cases[] = {{"SOCKS4/127.0.0.1", "syntax error"},
               {"SOCKS4 127.0.0.1:1080", "syntax error"},
               {"SOCKS5/127.0.0.1:1080", "unsupported proxy type"},
               {"/127.0.0.1:1080", "unsupported proxy type"}};
  for (const Case& c : cases) {
    Conn client;
    EXPECT_EQ(client.Start("127.0.0.1", 7011, "u", "p", c.proxy), -1) << c.proxy;
    EXPECT_TRUE(client.Said(c.trace)) << c.proxy << ": " << client.log;
    EXPECT_LT(client.main_socket, 0);
    EXPECT_EQ(client.GetState(), kUppdConstructed);
  }
}

class UppdProxy : public UppdAuth {
 protected:
  std::string dir_ = MakeTempFolder("uppd-proxy");
  void TearDown() override { RemoveTree(dir_); }
};

TEST_F(UppdProxy, ThroughAnHttpConnectProxy) {
  int proxy_port = FreeTcpPort();
  WriteFile(dir_ + "/tiny.conf", "Port " + std::to_string(proxy_port) +
                                     "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nConnectPort " +
                                     std::to_string(port_) + "\nMaxClients 10\n");
  ChildProcess proxy({"/usr/bin/tinyproxy", "-d", "-c", dir_ + "/tiny.conf"});
  ASSERT_TRUE(WaitForListener(proxy_port)) << proxy.Err();
  Conn client;
  std::string text = "httpconnect/127.0.0.1:" + std::to_string(proxy_port);
  ASSERT_EQ(Logon(client, "meter", "s3cret", text.c_str()), kUppdLinked) << client.log << server_.log;
  client.SendMessage(Message(MettvalData()));
  ASSERT_TRUE(Until([&] { return !server_.std_data.empty(); }, {&server_, &client}));
}

TEST_F(UppdProxy, ThroughASocks4Proxy) {
  int proxy_port = FreeTcpPort();
  WriteFile(dir_ + "/danted.conf",
            "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(proxy_port) +
                "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                "user.privileged: root\nuser.unprivileged: nobody\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 protocol: tcp }\n");
  ChildProcess proxy({"/usr/sbin/danted", "-f", dir_ + "/danted.conf"});
  ASSERT_TRUE(WaitForListener(proxy_port)) << proxy.Err();
  Conn client;
  std::string text = "SOCKS4/127.0.0.1:" + std::to_string(proxy_port);
  ASSERT_EQ(Logon(client, "meter", "s3cret", text.c_str()), kUppdLinked) << client.log << server_.log;
  client.SendMessage(Message(MettvalData()));
  ASSERT_TRUE(Until([&] { return !server_.std_data.empty(); }, {&server_, &client}));
  // A proxy that cannot reach the target: the client ends in error.
  Conn nowhere;
  ASSERT_EQ(nowhere.Start("127.0.0.1", FreeTcpPort(), "meter", "s3cret", text.c_str()), 1);
  ASSERT_TRUE(Until([&] { return nowhere.GetState() == kUppdError; }, {&nowhere}));
  EXPECT_TRUE(nowhere.Said("SOCKS4: result code (91)")) << nowhere.log;
}

}  // namespace
