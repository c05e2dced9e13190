// The client-request server against a client written apart from it (python, with its own CRC and
// LZO), on both database engines.
#include "host/clientreq/hostsrv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/tasks/host_state.h"
#include "host/tasks/service_table.h"
#include "host/tasks/taskserv.h"
#include "platform/core/volmora.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kClient = VOLMORA_HOSTMSG_CLIENT;

// The threads of this process that serve the list on `port` (named "Host <port>").
int ServerThreads(int port) {
  const std::string name = "Host " + std::to_string(port);
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// A connection whose first request was answered (a current-value list of no objects, which asks
// no database), or -1.
int ServedConnection(int port) {
  int fd = ConnectTcp(port);
  if (fd < 0) return -1;
  const uint8_t none[6] = {};
  std::vector<uint8_t> frame = BuildFrame(GETCURLST, 0x20, none, sizeof none);
  std::string reply;
  if (SendAll(fd, std::string(frame.begin(), frame.end()))) reply = ReceiveFor(fd, 60s, kFrameHeader + 8);
  if (reply.size() < kFrameHeader + 8 || static_cast<uint8_t>(reply[2]) != GETCURLST ||
      static_cast<uint8_t>(reply[3]) != kReplyBit >> 8) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class ClientRequests : public dbtest::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  }
  void TearDown() override {
    IsRunning = 0;  // the connection threads end at the stop's signal
    SignalHostStop();
    poll(nullptr, 0, 200);
    DbTest::TearDown();
  }
  // Starts a server on a free port with the given users.
  int Serve(int users = 10) {
    int port = FreeTcpPort();
    StartClientRequestServer(port, users);
    EXPECT_TRUE(WaitForListener(port)) << port;
    return port;
  }
  RunResult Client(int port, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", kClient, std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {}, 120s);
  }
};
VOLMORA_ON_BOTH_ENGINES(ClientRequests);

TEST_P(ClientRequests, OpenQueryLongDataAndArchive) {
  int port = Serve();
  for (const char* scenario : {"open", "query", "longdata", "archive", "xmljob", "dll"}) {
    RunResult r = Client(port, {scenario});
    EXPECT_EQ(r.status, 0) << scenario << ": " << r.out << r.err;
  }
}

TEST_P(ClientRequests, MalformedInputIsDroppedWithoutHarm) {
  int port = Serve();
  RunResult r = Client(port, {"frames"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = Client(port, {"open"});  // the server still serves
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_P(ClientRequests, AClientBeyondTheUserLimitWaits) {
  int port = Serve(2);
  std::vector<std::string> hold = {"/usr/bin/python3", kClient, std::to_string(port), "hold", "3"};
  ChildProcess a(hold), b(hold);
  ASSERT_TRUE(WaitFor([&] { return a.Out().find("served") != std::string::npos &&
                                   b.Out().find("served") != std::string::npos; }, 20s));
  auto start = std::chrono::steady_clock::now();
  RunResult third = Client(port, {"waits"});
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_GT(std::chrono::steady_clock::now() - start, 1500ms);  // served only once one left
}

// Every accepted client starts the next acceptor; while the list is full those find no room.
// One of them waits and tries again, the others end: clients that come and go on a full list
// leave no threads behind.
TEST_P(ClientRequests, AFullListKeepsOneThreadWaitingForRoom) {
  int port = Serve(2);
  int held = ServedConnection(port);
  int other = ServedConnection(port);
  ASSERT_GE(held, 0);
  ASSERT_GE(other, 0);
  for (int i = 0; i < 20; ++i) {
    ::close(other);
    other = ServedConnection(port);  // the room it left is taken at once
    ASSERT_GE(other, 0) << "round " << i;
  }
  // Two connection threads and the one that waits for room.
  EXPECT_TRUE(WaitFor([&] { return ServerThreads(port) <= 3; }, 60s)) << ServerThreads(port) << " threads";
  ::close(other);
  ::close(held);
}

TEST_P(ClientRequests, PeersOutsideTheAllowListAreRefused) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "ClientRequest.Allow",
                                              vos::RegValue::Text("127.0.0.2 10.1.1.1")));
  int port = Serve();
  RunResult r = Client(port, {"refused"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The service row "Host" serves on a port of its own; its stop ends a connection being served and
// gives the port back.
TEST_P(ClientRequests, TheRowsStopEndsItsClientsAndFreesItsPort) {
  IsRunning = 1;
  ASSERT_EQ(MakeHostNodes(), 1);
  int port = FreeTcpPort();
  ASSERT_EQ(AddService("Host", ("SERVICE=Host PORT=" + std::to_string(port)).c_str()), 1);
  _task* task = GetTaskByName("Host");
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(WaitForListener(port)) << port;
  ChildProcess client({"/usr/bin/python3", kClient, std::to_string(port), "hold", "600"});
  ASSERT_TRUE(WaitFor([&] { return client.Out().find("served") != std::string::npos; }, 60s)) << client.Out();

  TaskTerminate(task);
  EXPECT_TRUE(WaitFor([&] { return task->state == kTaskEnded; }, 60s));
  EXPECT_TRUE(WaitFor([&] { return client.Out().find("closed by the server") != std::string::npos; }, 60s))
      << client.Out();
  EXPECT_EQ(client.Wait(60s), 0) << client.Out();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the port is still taken";
  ::close(fd);
  StopTaskServ();
}

}  // namespace
