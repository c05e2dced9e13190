// The control console of a running VolmoraHost through the real telnet client (driven by expect):
// an operator logs on, lists the logs, reads the last 20 lines of the operator log and shuts the
// host down.
#include <gtest/gtest.h>

#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "host/console/console_logs.h"
#include "host/life/tests/running_host.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;
using namespace host_testing;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(ConsoleTelnet, OperatorReadsTheLogAndShutsTheHostDown) {
  TempHome home;
  HostPorts ports = WriteTestSettings(home.Path());
  AddConsoleUsers();
  // More lines than the viewer shows, however few the start-up writes.
  for (int i = 1; i <= 20; ++i) Log(5, ("earlier line " + std::to_string(i)).c_str());
  RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop());
  // A log longer than the 20 lines shown, whichever services this build has.
  for (int i = 1; i <= 20; ++i) Log(7, ("line " + std::to_string(i) + " before the session").c_str());

  RunResult session = RunProgram({"/usr/bin/expect", CONSOLE_SESSION_SCRIPT,
                                  std::to_string(ports.console), "operator", "op-secret"},
                                 {}, 60s);
  EXPECT_EQ(session.status, 0) << session.out << session.err;
  EXPECT_FALSE(Contains(session.out, "op-secret"));  // the password was not echoed

  // The 20 lines shown are the log's true last lines at that moment (a bare level reads as
  // information): the logon is the last one.
  std::vector<std::string> shown;
  for (const std::string& line : LinesOf(session.out)) {
    if (line.size() > 8 && line[6] == ':' && line.find_first_not_of("0123456789") == 6)
      shown.push_back(line);
  }
  ASSERT_FALSE(shown.empty()) << session.out;
  EXPECT_TRUE(Contains(shown.back(), "CONSOLE service: operator logged on from 127.0.0.1"))
      << shown.back();
  std::vector<std::string> log = LinesOf(ReadFile(home.File("Logs/volmora.log")));
  long last = std::stol(shown.back().substr(0, 6));
  ASSERT_LE(static_cast<size_t>(last), log.size());
  // 20 lines, or all of them while the log is shorter.
  ASSERT_EQ(shown.size(), std::min<size_t>(20, static_cast<size_t>(last))) << session.out;
  for (size_t i = 0; i < shown.size(); ++i) {
    size_t line = static_cast<size_t>(last) - shown.size() + 1 + i;  // numbered from 1
    EXPECT_EQ(shown[i], std::string(6 - std::to_string(line).size(), '0') + std::to_string(line) +
                            ": " + vhost::ShownLogLine(log[line - 1]).substr(0, 127));
  }

  auto status = host.child.Wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(
      Contains(ReadFile(home.File("Logs/volmora.log")), "CONSOLE service: Shutdown Volmora"));
}

}  // namespace
