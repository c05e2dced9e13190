// A program's output with a time limit: what it prints, its status, the cut of long output, the
// kill after the limit, arguments handed over as they are.
#include "platform/os/program_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

struct Case {
  std::vector<std::string> argv;
  size_t max;
  int status;
  std::string out;
};

TEST(ProgramOutput, StatusAndOutput) {
  const Case cases[] = {
      {{"printf", "active\\n"}, 100, 0, "active\n"},
      {{"sh", "-c", "printf inactive; exit 3"}, 100, 3, "inactive"},
      // No shell between: metacharacters reach the program as they are.
      {{"printf", "%s", "a;b $(x) `y` | z"}, 100, 0, "a;b $(x) `y` | z"},
      // Long output is cut, and the program still runs to its end.
      {{"sh", "-c", "head -c 100000 /dev/zero; exit 7"}, 10, 7, std::string(10, '\0')},
      {{"sh", "-c", "kill -TERM $$"}, 100, 128 + 15, ""},
      {{"/nonexistent/program"}, 100, -ENOENT, ""},
      {{}, 100, -EINVAL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv.back());
    std::string out = "left over";
    EXPECT_EQ(vos::RunProgramOutput(c.argv, &out, c.max, 10000), c.status);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ProgramOutput, StandardInputIsEmpty) {
  std::string out;
  EXPECT_EQ(vos::RunProgramOutput({"sh", "-c", "cat; echo end"}, &out, 100, 10000), 0);
  EXPECT_EQ(out, "end\n");
}

TEST(ProgramOutput, AProgramThatOutlivesTheLimitIsKilled) {
  for (const char* script : {"echo started; exec sleep 30", "exec 1>&-; exec sleep 30"}) {
    SCOPED_TRACE(script);
    auto start = std::chrono::steady_clock::now();
    std::string out;
    EXPECT_EQ(vos::RunProgramOutput({"sh", "-c", script}, &out, 100, 300), -ETIMEDOUT);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

}  // namespace
