// volmora-status run as a separate program against the store of this test's installation.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;

namespace {

// Each test gets its own TempHome. The test process fills the store through the MyReg calls, and
// the tool, a separate process, is pointed at the same installation by VOLMORA_HOME.
class VolmoraStatus : public ::testing::Test {
 protected:
  RunResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ProgramPath("volmora-status"));
    // The tool reads and writes times as local dates, so a fixed UTC zone keeps the expected texts
    // equal on every machine.
    return RunProgram(args, {{"VOLMORA_HOME", home_.Path()}, {"TZ", "UTC"}});
  }
  TempHome home_;
};

TEST_F(VolmoraStatus, ListsTheTreeWithTypesStatesAndRuntimeNodes) {
  int32_t port = 5081;
  MyRegNode web = MyRegCrKey(0, "VOLMORAHOST%SERVICES%WEB2", 1, "%s", "Web\tконтроль");
  MyRegCntrl(web, 0x1000015);
  MyRegCntrl(MyRegCrKey(web, "Port", 3, &port), 0x2000001);
  // Above INT32_MAX: the tool casts the stored 32 bits back to unsigned before formatting, which
  // gives 2096 and not a date before 1970.
  uint32_t mark = 4000000000u;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP%jb0001%NextStart", 2, &mark);
  MyRegCrKey(0, "VOLMORAHOST%TASKS%MainThread", 1, "%s", " ThrId=0x1");
  RunResult r = Tool({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so order counts: WEB2 comes before DISP, as created, not by
  // name. Nodes made only as parents show type none and an empty value after the last tab.
  EXPECT_EQ(r.out,
            "VOLMORAHOST\tnone\t\n"
            "VOLMORAHOST%SERVICES\tnone\t\n"
            "VOLMORAHOST%SERVICES%WEB2\ttext\tWeb\\tконтроль\tstate=0x1000015\n"
            "VOLMORAHOST%SERVICES%WEB2%Port\tint\t5081\tmark=0x2000001\n"
            "VOLMORAHOST%SERVICES%DISP\tnone\t\n"
            "VOLMORAHOST%SERVICES%DISP%jb0001\tnone\t\n"
            "VOLMORAHOST%SERVICES%DISP%jb0001%NextStart\ttime\t2096-10-02 07:06:40\n"
            "VOLMORAHOST%TASKS\tnone\t\n"
            "VOLMORAHOST%TASKS%MainThread\ttext\t ThrId=0x1\truntime\n");
  // The path is given in lower case, yet the node is found and printed in its stored spelling.
  r = Tool({"list", "volmorahost%services%web2"});
  EXPECT_EQ(r.out,
            "VOLMORAHOST%SERVICES%WEB2\ttext\tWeb\\tконтроль\tstate=0x1000015\n"
            "VOLMORAHOST%SERVICES%WEB2%Port\tint\t5081\tmark=0x2000001\n");
  r = Tool({"list", "NOSUCH"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(VolmoraStatus, SetsValuesThatTheProgramsSeeAndThatAreSavedAtOnce) {
  int32_t forced = 0;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP%ForcedJob", 3, &forced);
  ASSERT_EQ(Tool({"set", "VOLMORAHOST%SERVICES%DISP%ForcedJob", "12"}).status, 0);
  // The result 4 is the size of the integer in bytes; the new value 12 is then read in this
  // process, though another one set it.
  EXPECT_EQ(MyRegGetVal(0, "VOLMORAHOST%SERVICES%DISP%ForcedJob", &forced, 4, 0), 4);
  EXPECT_EQ(forced, 12);
  EXPECT_NE(ReadFile(home_.File("Settings/status.txt")).find("ForcedJob\tint\t0x0\t12\n"),
            std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* path;
    const char* shown;
  };
  // Order matters: the A%Code case creates A, so the later A% cases need no --create, and the
  // second A%When relies on the time type set by the first. Without --text, "007" would be stored
  // as the integer 7; "0x10" gives 16 because the number's base is taken from its prefix.
  const Case cases[] = {
      {{"set", "--create", "CONFIG%OfficeMode", "2"}, "CONFIG%OfficeMode", "2\n"},  // a number
      {{"set", "--create", "VOLMORAHOST%SERVICES%GATE%Link", "TCP:1.2.3.4:5"},
       "VOLMORAHOST%SERVICES%GATE%Link",
       "TCP:1.2.3.4:5\n"},  // new: a text
      {{"set", "--text", "--create", "A%Code", "007"}, "A%Code", "007\n"},
      {{"set", "--time", "A%When", "4294967295"}, "A%When", "2106-02-07 06:28:15\n"},
      {{"set", "--time", "A%Then", "2026-12-14 18:30:00"}, "A%Then", "2026-12-14 18:30:00\n"},
      {{"set", "A%When", "2030-01-02T03:04:05"}, "A%When", "2030-01-02 03:04:05\n"},  // kept type
      {{"set", "--int", "A%Neg", "-5"}, "A%Neg", "-5\n"},
      {{"set", "VOLMORAHOST%SERVICES%DISP%ForcedJob", "0x10"},
       "VOLMORAHOST%SERVICES%DISP%ForcedJob",
       "16\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Tool(c.args);
    EXPECT_EQ(r.status, 0) << c.path << r.err;
    EXPECT_EQ(Tool({"get", c.path}).out, c.shown) << c.path;
  }
  char link[64] = "";
  MyRegGetVal(0, "VOLMORAHOST%SERVICES%GATE%Link", link, sizeof link, 0);
  EXPECT_STREQ(link, "TCP:1.2.3.4:5");
}

TEST_F(VolmoraStatus, RefusesValuesThatDoNotFitAndWrongUse) {
  int32_t v = 3;
  MyRegCrKey(0, "VOLMORAHOST%SERVICES%DISP%Active", 3, &v);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 1 means a value or path was refused, 2 a wrong call. "A%%B" skips the parent check and
  // gets its 2 from the store's -1; the empty list runs the program with no arguments.
  const Case cases[] = {
      {{"set", "VOLMORAHOST%SERVICES%DISP%Active", "yes"}, 1},   // an integer stays one
      {{"set", "--int", "A", "4294967296"}, 1},
      {{"set", "--time", "A", "-1"}, 1},
      {{"set", "--time", "A", "2026-13-01 00:00:00"}, 1},
      {{"set", "VOLMORAHOST%SERVICES%DSIP%ForcedJob", "1"}, 1},  // a typo: no such node above
      {{"set", "--float", "A", "1"}, 2},
      {{"set", "A%%B", "1"}, 2},
      {{"set", "A"}, 2},
      {{"get", "NOSUCH"}, 1},
      {{"get"}, 2},
      {{"frobnicate"}, 2},
      {{}, 2},
  };
  for (const Case& c : cases) {
    RunResult r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << " " << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(MyRegGetVal(0, "VOLMORAHOST%SERVICES%DISP%Active", &v, 4, 0), 4);
  EXPECT_EQ(v, 3);
  // The value is checked before anything is stored, so the failed sets of A above left no node.
  EXPECT_EQ(Tool({"get", "A"}).status, 1);
  EXPECT_EQ(Tool({"list", "VOLMORAHOST%SERVICES%DSIP"}).status, 1);  // nothing was made
}

TEST_F(VolmoraStatus, HelpIsAnswerNotAnError) {
  // The two take different ways: main answers -h itself, while --help is handled inside
  // StartProgram.
  for (const char* arg : {"--help", "-h"}) {
    RunResult r = Tool({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_NE(r.out.find("usage: volmora-status list [PATH]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
