// The operator log and the thread log entry points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/base/log_severity.h"
#include "platform/core/volmora.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using testing_support::ReadFile;
using testing_support::TempHome;

namespace {

// Drives the log entry points and compares what they leave in files with the expected text. Log
// and Log0 append to Logs/volmora.log under the data folder, where a line is recognised by its
// bracketed level followed by its text; ThrLog keeps a line until ThrPrintLog prints it to a given
// descriptor. The tests that read a file build their TempHome first, because the expected path
// lies inside it. The severity table at the end needs no file and asks vcore::LogSeverity
// directly.
TEST(OperatorLog, AppendsLinesWithLevelAndSeverityIntoTheDataFolder) {
  TempHome home;
  Log(7, "@1Start of the host");
  Log0("line one\nline two\n");
  // A null text still makes a line, with an empty message after the level.
  Log(2, nullptr);
  // The severity marker becomes the line's level; the text is shown without it.
  Log(5, "@0 Задание 'x' превысило лимит времени");
  // Here the level becomes notice although the call passes 5, and the number stays in the text,
  // unlike the markers @0 and @1 above.
  Log(5, "@10 job [name] НЕ ВЫПОЛНЕНО [0]");
  Log(5, "@ not a marker");
  std::string text = ReadFile(home.File("Logs/volmora.log"));
  EXPECT_NE(text.find(" [warning] Start of the host\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" [-] line one line two\n"), std::string::npos);
  EXPECT_NE(text.find(" [2] \n"), std::string::npos);
  EXPECT_NE(text.find(" [error] Задание 'x' превысило лимит времени\n"), std::string::npos);
  EXPECT_NE(text.find(" [notice] @10 job [name] НЕ ВЫПОЛНЕНО [0]\n"), std::string::npos);
  EXPECT_NE(text.find(" [5] @ not a marker\n"), std::string::npos);
  // Six calls must give six lines: the newline inside the Log0 text turns into a space and its
  // last one ends the line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

TEST(OperatorLog, FollowsTheDataPathSetting) {
  TempHome home;
  std::string data = home.File("elsewhere");
  // A size of -1 makes RgGet store the text instead of reading it.
  ASSERT_EQ(RgGet("DataPath", data.data(), -1), 1);
  Log(5, "moved");
  EXPECT_NE(ReadFile(data + "/Logs/volmora.log").find("moved"), std::string::npos);
  EXPECT_EQ(vcore::OperatorLogPath(), data + "/Logs/volmora.log");
}

TEST(OperatorLog, LinesOfParallelWritersStayWhole) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Four threads with 50 lines each give the 200 counted below; a run of one letter makes a
      // mixed line visible.
      for (int i = 0; i < 50; ++i) Log(1, (std::string(200, static_cast<char>('a' + t))).c_str());
    });
  }
  for (auto& th : threads) th.join();
  std::string text = ReadFile(home.File("Logs/volmora.log"));
  size_t lines = 0;
  for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; ++pos) ++lines;
  EXPECT_EQ(lines, 200u);
  for (char c = 'a'; c < 'e'; ++c) {
    EXPECT_NE(text.find(" [1] " + std::string(200, c) + "\n"), std::string::npos);
  }
}

TEST(ThreadLogs, ThrPrintLogWritesWhatThrLogKept) {
  TempHome home;
  ThrLog(3, "kept for the stop log");
  std::string file = home.File("thr.log");
  FILE* f = fopen(file.c_str(), "w");
  fputs("head\n", f);
  // The head must leave the stdio buffer before ThrPrintLog writes through the descriptor, or it
  // would land after the log lines.
  fflush(f);
  ThrPrintLog(fileno(f));
  fclose(f);
  std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind("head\n", 0), 0u);  // written at the file's position
  EXPECT_NE(text.find("[3] kept for the stop log\n"), std::string::npos);
}

// ---- Severity of a log text ----
TEST(OperatorLog, SeverityOfALineIsItsLeadingNumberAndUnknownNumbersAreNotices) {
  struct Case {
    const char* text;
    int severity;
  } cases[] = {
      {"@0 Задание 'x' превысило лимит времени (1800сек)", 0},
      {"@1Start of the host", 1},
      {"@2VolmoraHost : Service XYZ unknown", 2},
      {"@3 job [name] ВЫПОЛНЕНО [1], 5 сек", 2},  // reaction 4
      {"@9 job", 2},
      {"@10 job [name] НЕ ВЫПОЛНЕНО [0]", 2},  // reaction 11: not a warning
      {"@56 job", 2},
      {"@ no number", -1},
      {"plain line", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(vcore::LogSeverity(c.text), c.severity) << (c.text ? c.text : "(null)");
}

}  // namespace
