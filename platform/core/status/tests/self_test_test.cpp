// The core's self test: a fault for each part that does not work, texts for the host's log.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/status/core_main.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs SelfTest once without the core's tick and once with it, collecting each reported line as
// its code and text, and expects one fault the first time and none the second.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
int Collect(int code, const char* text) {
  Lines().push_back(std::to_string(code) + " " + text);
  return 1;
}

TEST(SelfTest, FaultWhileTheCoreTickDoesNotRun) {
  TempHome home;
  Lines().clear();
  EXPECT_EQ(SelfTest(0, Collect), 1);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"1 ALARM=SELFTEST TXT=\"the core's tick does not run\"",
                                      "0 SelfTest: the status store answers"}));

  std::thread tick([] { mainThread(-1); });
  ASSERT_TRUE(WaitFor([] { return vcore::MainThreadRunning(); }, 5s));
  // Without this, front() would still be the fault line of the first run.
  Lines().clear();
  EXPECT_EQ(SelfTest(0, Collect), 0);
  EXPECT_EQ(Lines().front(), "0 SelfTest: the core's tick runs");
  // Ends mainThread; the join below would otherwise never return.
  RefreshCash(1);
  tick.join();
}

}  // namespace
