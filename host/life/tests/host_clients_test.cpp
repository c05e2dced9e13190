// Remote clients against the real VolmoraHost: the python client of the protocol talks to the
// client-request server that the host brings up at its start, on both database engines.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/os/keystore.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kClient = VOLMORA_HOSTMSG_CLIENT;

class HostClients : public dbtest::DbTest {};
VOLMORA_ON_BOTH_ENGINES(HostClients);

TEST_P(HostClients, RemoteClientsAreServedByTheRunningHost) {
  auto store = vos::InstallationKeyStore();
  int console = FreeTcpPort(), client = FreeTcpPort();
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "Start.CONSOLE",
                        vos::RegValue::Text("SERVICE=CONSOLE PORT=" + std::to_string(console))));
  ASSERT_TRUE(store.Set(vcore::kSettingsKey, "ClientRequest.Port", vos::RegValue::Dword(client)));
  host_testing::RunningHost host(Home());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  ASSERT_TRUE(WaitForListener(client));
  for (const char* scenario : {"open", "query", "longdata", "archive", "xmljob", "dll", "frames"}) {
    RunResult r = RunProgram({"/usr/bin/python3", kClient, std::to_string(client), scenario}, {}, 120s);
    EXPECT_EQ(r.status, 0) << scenario << ": " << r.out << r.err;
  }
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_EQ(host.child.Wait(30s), 0);
}

}  // namespace
