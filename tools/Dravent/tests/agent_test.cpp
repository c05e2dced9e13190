// The real agent (build/bin/Dravent, offscreen, with the stand-in for systemctl) on both
// database engines: its web service on a free port serves the main page, and the report page
// through the logon gate (a user with the reports right) with the real report generator; a second agent is refused while it runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "components/tests/support/scripted_prompter.h"
#include "host/life/tests/running_host.h"
#include "platform/core/db/tests/db_fixture.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "platform/os/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tools/Dravent/start_checks.h"
#include "tools/Dravent/tests/dravent_fixture.h"
#include "web/server/tests/web_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using dravent_testing::SystemctlStandIn;

class DraventRunning : public dbtest::DbTest {};
VOLMORA_ON_BOTH_ENGINES(DraventRunning);

TEST_P(DraventRunning, ServesTheSiteOnItsPortAndRefusesASecondAgent) {
  int port = FreeTcpPort();
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Start.DRAVENT",
                                              vos::RegValue::Text("SERVICE=DRAVENT PORT=" + std::to_string(port))));
  ASSERT_TRUE(vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Web.AnonymousPages", vos::RegValue::Text("MAIN FILES")));
  ASSERT_EQ(::mkdir((Home() + "/Reports").c_str(), 0755), 0);
  host_testing::AddConsoleUsers();  // "viewer" has the reports right only

  SystemctlStandIn systemctl(Home(), "active");
  ChildProcess agent({ProgramPath("Dravent")}, {{"PATH", systemctl.Path()}, {"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(WaitForListener(port, 60s)) << agent.Err();
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  RunResult main = webtest::Curl({"-i", base + "/"});
  EXPECT_TRUE(webtest::Has(main.out, "HTTP/1.1 200 OK\r\n")) << main.out;
  RunResult refused = webtest::Curl({"-i", base + "/KALVOR?RID=0&HTML5=1"});
  EXPECT_TRUE(webtest::Has(refused.out, "HTTP/1.1 401 Unauthorized\r\n")) << refused.out;
  RunResult report = webtest::Curl({"-i", "-u", "viewer:view-pw", base + "/KALVOR?RID=0&HTML5=1"});
  EXPECT_TRUE(webtest::Has(report.out, "HTTP/1.1 200 OK\r\n")) << report.out;
  EXPECT_TRUE(webtest::Has(report.out, "src='Kalvor?OID=0&HTML5=1&BODY=2'")) << report.out;
  EXPECT_FALSE(ReadFile(Home() + "/Logs/Dravent.log").empty());
  EXPECT_TRUE(webtest::Has(dravent_testing::OperatorLog(), "VolmoraAgent START"));
  // The service runs: its state is read (for the tip and the menu), never started or stopped.
  std::string calls = systemctl.Calls();
  EXPECT_TRUE(webtest::Has(calls, "is-active VolmoraHost\n")) << calls;
  EXPECT_FALSE(webtest::Has(calls, "start") || webtest::Has(calls, "stop")) << calls;

  // The status nodes the agent made, and the web service's port below them.
  const std::pair<const char*, const char*> nodes[] = {{"VOLMORAHOST", "server"},
                                                       {"VOLMORAHOST%SERVICES", "Список сервисов"},
                                                       {"VOLMORAHOST%TASKS", "список задач"}};
  for (const auto& [node, text] : nodes) {
    char value[256] = "";
    EXPECT_GT(MyRegGetVal(0, node, value, sizeof value, 0), 0) << node;
    EXPECT_STREQ(value, text);
  }
  int32_t bound = 0;
  EXPECT_EQ(MyRegGetVal(0, "VOLMORAHOST%SERVICES%DRAVENT%Port", &bound, sizeof bound, 0), 4);
  EXPECT_EQ(bound, port);

  vgui::testkit::ScriptedPrompter prompter;
  dravent::HostService service;
  vos::RunLock second(dravent::kAgentLockName);
  EXPECT_EQ(dravent::CheckStart(service, second, true).value_or(-1), dravent::kExitRefused);
  ASSERT_EQ(prompter.Calls().size(), 1u);
  EXPECT_EQ(prompter.Calls()[0].text, QStringLiteral("Приложение уже запущено, возможно другим пользователем"));

  // The end of the session: the agent stops its tasks and ends with 0, its port free again.
  ASSERT_TRUE(agent.Signal(SIGTERM));
  EXPECT_EQ(agent.Wait(30s).value_or(-1), 0) << agent.Err();
  int after = ConnectTcp(port);
  EXPECT_LT(after, 0);
  if (after >= 0) ::close(after);
}

}  // namespace
