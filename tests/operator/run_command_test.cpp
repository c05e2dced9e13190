// The run command (scripts/demo.sh) as an operator runs it, on a new demo installation: it builds
// the optimised programs and runs that VolmoraHost, in whose memory no sanitizer runtime is
// mapped and whose services listen on the loopback address only, until a SIGTERM to the script
// stops it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/life/tests/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kScripts = VOLMORA_SCRIPTS;

TEST(RunCommand, BuildsAndRunsAnOptimisedHostWithoutSanitizers) {
  TempHome home(TempHome::kEmptyFolder);  // made by the script
  host_testing::NotifySocket notify(home.File("notify"));
  // Only what the run needs is built: the optimised build of every program would double the
  // suite's time on a small machine, and the programs' own tests run on the test build.
  ChildProcess script({"/bin/bash", kScripts + "/demo.sh"},
                      {{"VOLMORA_HOME", home.Path()},
                       {"NOTIFY_SOCKET", home.File("notify")},
                       {"INVOCATION_ID", std::nullopt},
                       {"VOLMORA_DEMO_TARGETS", "VolmoraHost volmora-demo volmora-status"}});
  // The script stops the host it runs however the test ends.
  struct Stop {
    ChildProcess& script;
    ~Stop() {
      if (script.Signal(SIGTERM)) script.Wait(60s);
    }
  } stop{script};

  // The script builds first; a build that the compiler cache does not hold yet takes a good
  // while on a loaded machine.
  // A script that ends first (a failed build) fails the test at once.
  std::optional<int> ended;
  ASSERT_TRUE(WaitFor(
      [&] {
        return host_testing::Contains(notify.Received(), "STATUS=Main loop") || (ended = script.Wait(0ms)).has_value();
      },
      3600s))
      << script.Out() << script.Err();
  ASSERT_FALSE(ended.has_value()) << "the script ended with " << *ended << "\n" << script.Out() << script.Err();
  // Where the demo's console and web pages are, as its settings give them, and how to log on.
  const std::string told = script.Out();
  EXPECT_TRUE(host_testing::Contains(told, "Web pages: http://127.0.0.1:5081/   Control console: telnet 127.0.0.1 2323\n"))
      << told;
  EXPECT_TRUE(host_testing::Contains(told, "Logon: operator")) << told;
  EXPECT_TRUE(host_testing::Contains(told, "Console user: operator  password: ")) << told;
  const int pid = std::atoi(ReadFile(home.File("run/VolmoraHost.pid")).c_str());
  ASSERT_GT(pid, 0);
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  EXPECT_EQ(program, std::filesystem::canonical(kScripts + "/../build-release/bin/VolmoraHost", ec));
  const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_TRUE(host_testing::Contains(maps, "/libc.so")) << maps;  // the map was read
  EXPECT_FALSE(host_testing::Contains(maps, "libasan")) << maps;
  EXPECT_FALSE(host_testing::Contains(maps, "libubsan")) << maps;

  // Its services listen on the loopback address only: the web pages, IP-T, UPPD and the virtual
  // modem's two ports, which would listen on every address without the demo's settings, and
  // every other port the host has open.
  const std::vector<int> served = {5081, 6000, 7011, 1951, 1967};
  std::map<int, std::string> listening;
  std::string shown;
  EXPECT_TRUE(WaitFor(
      [&] {
        listening = ListeningTcpPorts(pid);
        return std::all_of(served.begin(), served.end(), [&](int port) { return listening.count(port) == 1; });
      },
      60s));
  for (const auto& [port, address] : listening) shown += " " + address + ":" + std::to_string(port);
  for (const auto& [port, address] : listening) EXPECT_EQ(address, "127.0.0.1") << port << " of" << shown;

  ASSERT_TRUE(script.Signal(SIGTERM));
  EXPECT_EQ(script.Wait(60s), 0) << script.Out() << script.Err();
  std::string log = ReadFile(home.File("Logs/volmora.log"));
  EXPECT_TRUE(log.ends_with("] VolmoraService stopped\n")) << log.substr(log.size() > 500 ? log.size() - 500 : 0);
}

}  // namespace
