// RunCommand: command lines split into words without a shell, the exit code slot, a program that
// does not start, a run not waited for, the time limit; the command interpreter's run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/disp/run_command.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Checks how command lines are cut into words and what callers get back from real runs. The table
// test starts no process, while the fixture's tests hand RunCommand or RunShellCommand a
// descriptor on a temporary file and read that file back by path. A run ended by a signal is
// expected as minus the sum of 128 and the signal number, in either function.
TEST(SplitCommandLine, WordsAsTheSystemSplitsACommandLine) {
  // Backslashes count as escapes only before a quote: two of them there give one backslash and the
  // quote opens a quoted part, three give one backslash and a literal quote. In path\to\file they
  // stay as they are.
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog   a  b\tc ", {"prog", "a", "b", "c"}},
      {"\"/opt/my tools/prog\" \"two words\" x", {"/opt/my tools/prog", "two words", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"path\\to\\file", {"path\\to\\file"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"x; rm -rf / | cat", {"x;", "rm", "-rf", "/", "|", "cat"}},  // no shell: just words
      {"$(id) `id`", {"$(id)", "`id`"}},
  };
  for (const Case& c : cases) {
    // The leftover word proves that the result is replaced, even by an empty list for a blank
    // line.
    std::vector<std::string> words{"stale"};
    EXPECT_TRUE(SplitCommandLine(c.line, &words)) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
  }
  std::vector<std::string> words;
  EXPECT_FALSE(SplitCommandLine(std::string(40000, 'a').c_str(), &words));
  std::string many;
  // 1,100 words in only 2,200 characters: here the number of words is refused, and the failure
  // must leave the list empty.
  for (int i = 0; i < 1100; ++i) many += "w ";
  EXPECT_FALSE(SplitCommandLine(many.c_str(), &words));
  EXPECT_TRUE(words.empty());
}

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("runcmd");
    fd_ = ::open((dir_ + "/out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    RemoveTree(dir_);
  }
  // Opening by path leaves the write offset of fd_ alone, so a later run in the same test adds to
  // the earlier output.
  std::string Output() const { return ReadFile(dir_ + "/out"); }
  std::string dir_;
  int fd_ = -1;
};

TEST_F(RunCommandTest, TheProgramsOutputAndExitCode) {
  // The double quotes make the script one argument, the inner single quotes reach sh and keep both
  // spaces, and "zero" becomes $0.
  std::string line = "/bin/sh -c \"echo 'a  b'; echo $0; exit 7\" zero";
  uint32_t code = 0;
  EXPECT_EQ(RunCommand(line.data(), fd_, 1, &code), 1);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(Output(), "a  b\nzero\n");

  // $$ is the shell's own process id, so the shell dies by SIGKILL and the unsigned slot reads as
  // -137 once cast.
  line = "/bin/sh -c \"kill -9 $$\"";
  EXPECT_EQ(RunCommand(line.data(), fd_, 1, &code), 1);
  EXPECT_EQ(static_cast<int32_t>(code), -(128 + 9));
  EXPECT_EQ(RunCommand(line.data(), fd_, 1, nullptr), 1);  // no slot: the code is dropped
}

TEST_F(RunCommandTest, AProgramThatCannotStartGivesTheSystemError) {
  std::string line = dir_ + "/missing arg";
  uint32_t code = 0;
  EXPECT_EQ(RunCommand(line.data(), fd_, 1, &code), 0);
  EXPECT_EQ(code, static_cast<uint32_t>(ENOENT));
  // Blanks yield no word to use as a program, hence EINVAL rather than ENOENT.
  std::string empty = "   ";
  EXPECT_EQ(RunCommand(empty.data(), fd_, 1, &code), 0);
  EXPECT_EQ(code, static_cast<uint32_t>(EINVAL));
}

TEST_F(RunCommandTest, WithoutWaitingTheSlotSaysStillActive) {
  std::string line = "/bin/sh -c \"sleep 1; echo done\"";
  uint32_t code = 0;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommand(line.data(), fd_, 0, &code), 1);
  // Below the script's one-second sleep, so a call that waited would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 900ms);
  EXPECT_EQ(code, kStillActive);
  EXPECT_TRUE(WaitFor([&] { return Output() == "done\n"; }, 10s));
}

TEST_F(RunCommandTest, AWaitedRunEndsAtItsTimeLimit) {
  std::string line = "/bin/sleep 30";
  uint32_t code = 0;
  RunControl control;
  // One second against a 30-second sleep; SIGTERM ends the run, giving -143, yet the call still
  // returns 1.
  control.limit_s = 1;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCommand(line.data(), fd_, 1, &code, &control), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_TRUE(control.timed_out);
  EXPECT_EQ(static_cast<int32_t>(code), -(128 + 15));
  EXPECT_EQ(control.status & 0x7F, 15);  // the raw status: ended by SIGTERM
}

TEST_F(RunCommandTest, TheCommandInterpreterRunsAText) {
  EXPECT_EQ(RunShellCommand("echo out; exit 3", fd_), 3);
  EXPECT_EQ(Output(), "out\n");
  // With -1 the output is dropped, so the file keeps only the first run's line.
  EXPECT_EQ(RunShellCommand("echo nowhere", -1), 0);
  EXPECT_EQ(Output(), "out\n");
  RunControl control;
  // A stop that is true from the first poll ends the sleep by SIGTERM, and stopped records the
  // cause.
  control.stop = [] { return true; };
  EXPECT_EQ(RunShellCommand("sleep 30", -1, &control), -(128 + 15));
  EXPECT_TRUE(control.stopped);
}

}  // namespace
