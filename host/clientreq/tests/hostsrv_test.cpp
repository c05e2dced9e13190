// The client-request server against a client written apart from it (python, with its own CRC and
// LZO), on both database engines.
#include "host/clientreq/hostsrv.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/life/host.h"
#include "platform/core/base/settings.h"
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

TEST_P(ClientRequests, PeersOutsideTheAllowListAreRefused) {
  ASSERT_TRUE(vos::InstallationKeyStore().Set(core::kSettingsKey, "ClientRequest.Allow",
                                              vos::RegValue::Text("127.0.0.2 10.1.1.1")));
  int port = Serve();
  RunResult r = Client(port, {"refused"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
