// The alarm manager and the printer inside the real VolmoraHost: a message posted by another
// program reaches the manager and the printer, and the job and page counters go on after a
// restart of the host.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace host_testing;
using namespace std::chrono_literals;

namespace {

TEST(AlarmInHost, PostedMessagesAreDispatchedAndPrintedAcrossRestarts) {
  TempHome home;
  const std::string device = home.File("printer.out");
  WriteFile(device, "");
  WriteTestSettings(home.Path(), "Printer.LPT1=sz:" + device + "\n");
  // A VOICE entry has no medium task: every job ends after its one entry.
  WriteFile(home.File("Settings/VolmoraHost.ini"),
            "SEQ=1 USRID=4 MEDIA=VOICE\n"
            "GROUP=3 VON=01/01/09 BIS=01/01/37 SEQ=1\n");
  const std::string alarm_log = home.File("Logs/ALARM.LOG");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto host = std::make_unique<RunningHost>(home.Path());
    ASSERT_TRUE(host->InMainLoop());
    const std::string text = "Meter " + std::to_string(run) + " is silent";
    ASSERT_EQ(PostHostMessage(("GRP=3 PRN=1 SOUR=Tester TXT=\"" + text + "\"").c_str()), 1);
    const std::string number = run == 0 ? "#00000 " : "#00001 ";
    EXPECT_TRUE(WaitFor(
        [&] { return Count(ReadFile(alarm_log), "NOT SENDED!\n") == static_cast<size_t>(run + 1); }, 20s))
        << ReadFile(alarm_log);
    const std::string log = ReadFile(alarm_log);
    EXPECT_TRUE(Contains(log, number)) << log;
    EXPECT_TRUE(Contains(log, "'Tester " + text + "'\n       ")) << log;
    EXPECT_TRUE(Contains(log, " - New alarm message, GROUP=3\n"));
    const std::string nr = run == 0 ? "Nr:000000" : "Nr:000001";
    EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(device), nr); }, 20s)) << ReadFile(device);
    EXPECT_TRUE(Contains(ReadFile(device), "->>     " + text + " \x1b" "F"));
    ASSERT_TRUE(host->child.Signal(SIGTERM));
    EXPECT_EQ(host->child.Wait(30s).value_or(-1), 0);
  }
  EXPECT_FALSE(Contains(ReadFile(home.File("Logs/volmora.log")), "Message to the host from Tester"));
}

}  // namespace
