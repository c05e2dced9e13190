// scripts/run-host.sh (the demo's supervisor) hands SIGTERM and SIGINT to the host and ends when
// it has stopped; a host that ends abnormally is started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/life/tests/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kRunHost = std::string(VOLMORA_SCRIPTS) + "/run-host.sh";

// The pid the host's pid file names (0 while there is none).
int PidInFile(const std::string& file) { return std::atoi(ReadFile(file).c_str()); }

// How many times the host has started in the installation.
size_t Starts(const TempHome& home) {
  std::string log = ReadFile(home.File("Logs/volmora.log"));
  size_t n = 0;
  for (size_t at = log.find("VolmoraService START"); at != std::string::npos;
       at = log.find("VolmoraService START", at + 1)) {
    ++n;
  }
  return n;
}

bool Alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(RunHost, ForwardsTheStopSignalsAndRestartsAHostThatDied) {
  for (int stop_signal : {SIGTERM, SIGINT}) {
    TempHome home;
    host_testing::WriteTestSettings(home.Path());
    const std::string pid_file = home.File("run/VolmoraHost.pid");
    ChildProcess script({"/bin/bash", kRunHost, host_testing::HostProgram()},
                        {{"VOLMORA_HOME", home.Path()}, {"INVOCATION_ID", std::nullopt}});
    ASSERT_TRUE(WaitFor([&] { return Starts(home) == 1 && PidInFile(pid_file) > 0; }, 30s))
        << script.Err();
    int host = PidInFile(pid_file);
    if (stop_signal == SIGTERM) {
      // An abnormal end: the script starts the host again.
      ASSERT_EQ(::kill(host, SIGKILL), 0);
      ASSERT_TRUE(WaitFor([&] { int p = PidInFile(pid_file); return p > 0 && p != host; }, 30s))
          << script.Out() << script.Err();
      EXPECT_TRUE(WaitFor([&] { return !Alive(host); }, 10s));
      host = PidInFile(pid_file);
      EXPECT_TRUE(WaitFor([&] { return Starts(home) == 2; }, 30s));
    }
    ASSERT_TRUE(script.Signal(stop_signal));
    auto status = script.Wait(60s);
    ASSERT_TRUE(status.has_value()) << "the script did not end";
    EXPECT_EQ(*status, 0) << script.Out() << script.Err();
    EXPECT_FALSE(Alive(host)) << "the host outlived its script";
    EXPECT_FALSE(std::filesystem::exists(pid_file));
    std::string log = ReadFile(home.File("Logs/volmora.log"));
    EXPECT_TRUE(log.ends_with("] VolmoraService stopped\n")) << log.substr(log.size() > 500 ? log.size() - 500 : 0);
  }
}

}  // namespace
