// Every thread of a running host carries the name of its task, so that `top -H` tells the
// services apart: read from /proc/<pid>/task/*/comm of the real program.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/life/tests/running_host.h"
#include "tests/support/temp_home.h"

using namespace host_testing;
using namespace testing_support;

namespace {

// The names of the threads of a process, with how many threads carry each.
std::map<std::string, int> ThreadNames(int pid) {
  std::map<std::string, int> names;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

TEST(ThreadNames, EachThreadOfTheHostIsNamedAfterItsTask) {
  TempHome home;
  HostPorts ports = WriteTestSettings(home.Path());
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  std::map<std::string, int> names;
  // The client-request acceptor starts with the main loop; the services before it.
  const std::string acceptor = "Host " + std::to_string(ports.client);
  ASSERT_TRUE(WaitFor([&] { return (names = ThreadNames(host.child.Pid())).count(acceptor) == 1; },
                      std::chrono::seconds(30)));
  std::string all;
  for (const auto& [name, n] : names) all += name + " x" + std::to_string(n) + "\n";
  // Only the main thread keeps the program's name.
  EXPECT_EQ(names["VolmoraHost"], 1) << all;
  for (const char* task : {"MainThread", "DISP", "CONSOLE", "IPT", "WEB2", "UPPD", "GATE", "HostSignals"})
    EXPECT_EQ(names.count(task), 1u) << task << " missing among\n" << all;
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  EXPECT_TRUE(host.child.Wait(std::chrono::seconds(30)).has_value());
}

}  // namespace
