// TCP links against peers of the test on 127.0.0.1: client and listener, data both ways, the
// peer's close, disconnect requests, writers driven by the writable event, failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/comm/comm.h"
#include "platform/comm/tests/comm_fixture.h"

namespace {

using namespace comm_test;
using testing_support::WaitFor;

// Drives TCP links through the library's calls while plain sockets on the loopback play the remote
// end. The two socket helpers give up after a bounded time with -1, so a link that never connects
// or listens fails a test instead of hanging it. Each test attaches an EventRecorder to its handle
// and waits for an event before it checks state, because connects and disconnects complete on
// another thread.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 100; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::usleep(20000);
  }
  ::close(fd);
  return -1;
}

// The poll bounds the wait that accept4 alone would not have; a timeout and a poll error both come
// back as -1.
int AcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A query that fails or finds nothing gives an empty string, which then shows up as a mismatch in
// the caller's check.
std::string Param(int h, const char* name) {
  char v[kVTextMax + 1] = "";
  return Vgetpar(h, name, v) > 0 ? v : "";
}

TEST(Tcp, ClientExchangesDataAndSeesThePeerClose) {
  int port = 0;
  int listener = ListenLoopback(&port);
  int h = Vopen(("TCP:" + std::to_string(port) + "/SOCKET:127.0.0.1").c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  EventRecorder events;
  events.Attach(h);
  int peer = AcceptWithin(listener, 5000);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(events.WaitKind(kVEventWrite));
  EXPECT_EQ(Param(h, "TCP.PEER"), "127.0.0.1:" + std::to_string(port));

  ASSERT_EQ(Vwrite(h, "ping", 4), 4);
  EXPECT_EQ(ReadFor(peer, 4), "ping");
  // The second writable event follows the write of "ping". Waiting for it before the peer answers
  // fixes the order checked at the end; otherwise the read event could be recorded first.
  ASSERT_TRUE(WaitFor([&] { return events.Count(kVEventWrite) == 2; }, 5s));
  WriteAllFd(peer, "pong");
  ASSERT_TRUE(events.WaitData(4));
  EXPECT_EQ(events.Data(), "pong");

  ::close(peer);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  std::vector<int> expected = {kVEventConnect, kVEventWrite, kVEventWrite, kVEventRead, kVEventDisconnect};
  EXPECT_EQ(events.Kinds(), expected);
  Vclose(h);
  ::close(listener);
}

TEST(Tcp, ListenerAcceptsOnePeerAndHangsUpOnRequest) {
  int port = FreePort();
  // The asterisk before the address makes the link listen there instead of connecting.
  std::string link = "TCP:" + std::to_string(port) + "/SOCKET:*127.0.0.1";
  int h = Vopen(link.c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  EXPECT_EQ(Vstat(h, kVStatLineUp), 1);  // listening counts as a line that is open
  EventRecorder events;
  events.Attach(h);
  int peer = ConnectLoopback(port);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(events.WaitKind(kVEventConnect));
  // The peer's own port is picked by the system, so only the address part can be checked.
  EXPECT_NE(Param(h, "TCP.PEER").find("127.0.0.1:"), std::string::npos);

  // The listening socket was closed at the accept: a second link can listen on the port.
  int second = Vopen(link.c_str());
  EXPECT_GT(second, 0) << LastError(-1);
  Vclose(second);

  WriteAllFd(peer, "request");
  ASSERT_TRUE(events.WaitData(7));
  ASSERT_EQ(Vwrite(h, "reply", 5), 5);
  // The request comes straight after the write, when the reply may still be waiting to be sent;
  // the reads below check that it arrives before the hang-up.
  ASSERT_EQ(Vctl(h, V_DISCONNECT, 0), 1);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  EXPECT_EQ(ReadFor(peer, 100, 2s), "reply");  // then the end of the stream
  char c;
  // Zero is an orderly end of the stream; a reset connection would give -1.
  EXPECT_EQ(::read(peer, &c, 1), 0);
  ::close(peer);
  Vclose(h);
}

TEST(Tcp, WriterDrivenByTheWritableEventSendsEverythingBeforeTheHangUp) {
  int port = 0;
  int listener = ListenLoopback(&port);
  int h = Vopen(("TCP:" + std::to_string(port) + "/SOCKET:localhost").c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  std::string text;
  // 512 is not a multiple of 26, so a lost or swapped block of that size shifts the letters and
  // the comparison notices it.
  for (int i = 0; i < 400000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  std::atomic<size_t> sent{0};
  EventRecorder events;
  // The handler is set before Attach so that the first writable event finds it. Each event sends
  // at most 512 bytes and the next event continues: 400000 bytes take 781 full blocks and one of
  // 128 when each write is taken whole.
  events.on_event = [&](int kind, int handle) {
    if (kind != kVEventWrite) return;
    size_t at = sent;
    if (at == text.size()) return;
    int n = Vwrite(handle, text.data() + at, static_cast<int>(std::min<size_t>(512, text.size() - at)));
    // A refused write leaves the position alone, so the same bytes are offered again at a later
    // event.
    if (n > 0) sent = at + static_cast<size_t>(n);
    if (sent == text.size()) Vctl(handle, V_DISCONNECT, 0);
  };
  events.Attach(h);
  int peer = AcceptWithin(listener, 5000);
  ASSERT_GE(peer, 0);
  // Asking for one byte more than the text lets surplus data show up in the size.
  std::string got = ReadFor(peer, text.size() + 1, 20s);
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  ::close(peer);
  ::close(listener);
  Vclose(h);
}

TEST(Tcp, FailuresAreReportedWithTheirTexts) {
  // Nobody listens: the connect fails on the library's thread.
  int h = Vopen(("TCP:" + std::to_string(FreePort()) + "/SOCKET:127.0.0.1").c_str());
  ASSERT_GT(h, 0);
  EventRecorder events;
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventError));
  EXPECT_EQ(Verror(h, nullptr), kVErrSystem);
  EXPECT_NE(LastError(h).find("while connect()"), std::string::npos) << LastError(h);
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  EXPECT_EQ(events.Count(kVEventConnect), 0);
  Vclose(h);

  // A port that is taken cannot be listened on; the text is the calling thread's.
  int port = 0;
  int listener = ListenLoopback(&port);
  // Unlike the failed connect above, a failed bind is the result of Vopen itself, so there is no
  // handle to ask for the text.
  EXPECT_EQ(Vopen(("TCP:" + std::to_string(port) + "/SOCKET:*127.0.0.1").c_str()), kVErrSystem);
  std::string text = LastError(-1);
  EXPECT_NE(text.find("while bind()"), std::string::npos) << text;
  std::thread([] { EXPECT_EQ(LastError(-1), "NO ERROR"); }).join();
  ::close(listener);

  EXPECT_EQ(Vopen("TCP:1/SOCKET:no-such-host.invalid"), kVErrSystem);
  EXPECT_NE(LastError(-1).find("cannot resolve 'no-such-host.invalid'"), std::string::npos);
  EXPECT_EQ(Vopen("WAIT:5"), kVErrUnsupported);
  EXPECT_EQ(LastError(-1), "unsupported link 'WAIT:5'");
  EXPECT_EQ(Vopen("UDP:5000/SOCKET:*"), kVErrLink);
  EXPECT_EQ(Vopen(nullptr), kVErrLink);
}

TEST(Tcp, LineParametersDoNotApplyAndAListenerCanBeCancelled) {
  int port = FreePort();
  int h = Vopen(("TCP:" + std::to_string(port) + "/SOCKET:*127.0.0.1").c_str());
  ASSERT_GT(h, 0);
  EXPECT_EQ(Vsetpar(h, "COM.SPEED=9600"), kVErrParam);
  // A listening link counts as an open line, yet without a peer a write is refused.
  EXPECT_EQ(Vwrite(h, "x", 1), kVErrNotConnected);
  EXPECT_EQ(LastError(h), "port not connected");
  EventRecorder events;
  events.Attach(h);
  ASSERT_EQ(Vctl(h, V_ABORT, 0), 1);
  ASSERT_TRUE(events.WaitKind(kVEventDisconnect));
  // Cancelling a listener gives a disconnect event that no connect event came before.
  EXPECT_EQ(events.Count(kVEventConnect), 0);
  EXPECT_EQ(Vstat(h, kVStatLineUp), 0);
  Vclose(h);
}

}  // namespace
