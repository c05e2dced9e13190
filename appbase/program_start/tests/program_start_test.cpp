// The start step on its own: what it answers, in which order it judges, what it leaves behind.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appbase/program_start/program_start.h"
#include "tests/support/temp_home.h"

using namespace testing_support;

namespace {

bool NoInstallationForV(const std::vector<std::string>& args) { return !args.empty() && args[0] == "-v"; }

bool KeyValueOrV(std::string_view a) { return vapp::KeyValueArgument(a) || a == "-v"; }

const vapp::ProgramUse kUse{"Sample", "a sample program.", "usage: Sample KEY=value... | -v\n", KeyValueOrV, 3,
                            NoInstallationForV};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome Start(const std::vector<std::string>& args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = vapp::StartProgram(kUse, args);
  Outcome o{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return o;
}

TEST(ProgramStart, JudgesHelpThenArgumentsThenTheInstallation) {
  std::string parent = MakeTempFolder("start");
  std::string home = parent + "/mistyped";
  ASSERT_EQ(::setenv("VOLMORA_HOME", home.c_str(), 1), 0);
  const std::string help = "Sample: a sample program.\nusage: Sample KEY=value... | -v\n";
  const std::string unknown = "Sample: unknown argument '--bogus'\nusage: Sample KEY=value... | -v\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err_begins;
  } cases[] = {
      {{"--help"}, 0, help, ""},
      {{"A=1", "--bogus", "--help"}, 0, help, ""},  // help wins wherever it stands
      {{"A=1", "--bogus"}, 3, "", unknown},         // refused before the installation is looked for
      {{"plain"}, 3, "", "Sample: unknown argument 'plain'"},
      {{"=x"}, 3, "", "Sample: unknown argument '=x'"},
      {{"A=1"}, 78, "", "Sample: No installation in " + home + " (the folder that VOLMORA_HOME names): no such folder;"},
      {{}, 78, "", "Sample: No installation in " + home},
      {{"-v"}, vapp::kGoOn, "", ""},  // a use that needs no installation
  };
  for (const Case& c : cases) {
    std::string what = c.args.empty() ? "(none)" : c.args.back();
    Outcome o = Start(c.args);
    EXPECT_EQ(o.status, c.status) << what;
    EXPECT_EQ(o.out, c.out) << what;
    EXPECT_EQ(o.err.substr(0, c.err_begins.size()), c.err_begins) << what << ": " << o.err;
    EXPECT_FALSE(std::filesystem::exists(home)) << what;
  }
  // An unknown argument is shown bounded and without control characters.
  Outcome o = Start({"--" + std::string(200, 'y') + "\n\x1b"});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos);
  EXPECT_LT(o.err.size(), 200u);

  // A folder is an installation once it holds its key store, and only then.
  std::filesystem::create_directory(home);
  o = Start({"A=1"});
  EXPECT_EQ(o.status, 78);
  EXPECT_EQ(o.err, "Sample: No installation in " + home +
                       " (the folder that VOLMORA_HOME names): the folder has no Settings/registry.ini; set "
                       "VOLMORA_HOME to the installation folder, or create one with create-installation.sh\n");
  std::filesystem::create_directories(home + "/Settings/registry.ini");  // a folder in the file's place
  EXPECT_EQ(Start({"A=1"}).status, 78);
  std::filesystem::remove(home + "/Settings/registry.ini");
  WriteFile(home + "/Settings/registry.ini", "");
  EXPECT_EQ(Start({"A=1"}).status, vapp::kGoOn);
  EXPECT_EQ(Start({"-v"}).status, vapp::kGoOn);
  ::unsetenv("VOLMORA_HOME");
  RemoveTree(parent);
}

TEST(ProgramStart, TheRulesOfArguments) {
  struct Case {
    const char* argument;
    bool key_value, not_option;
  } cases[] = {
      {"OID=12", true, true},    {"from=DAY3", true, true},  {"A_1=", true, true},   {"--help", false, false},
      {"-x", false, false},      {"-", false, true},         {"/MAIL=x", false, true}, {"file.xml", false, true},
      {"=1", false, true},       {"K-1=2", false, true},     {"", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vapp::KeyValueArgument(c.argument), c.key_value) << c.argument;
    EXPECT_EQ(vapp::NotAnOption(c.argument), c.not_option) << c.argument;
    EXPECT_FALSE(vapp::NoArgument(c.argument)) << c.argument;
  }
}

// A program started by one that holds the stop signals (a windowed program's launcher) would
// otherwise never end on a stop request.
TEST(ProgramStart, ReleasesStopSignalsThatAParentLeftBlocked) {
  sigset_t held, now;
  sigemptyset(&held);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&held, sig);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, nullptr), 0);
  TempHome home;
  EXPECT_EQ(Start({"A=1"}).status, vapp::kGoOn);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  EXPECT_FALSE(sigismember(&now, SIGTERM));
  EXPECT_FALSE(sigismember(&now, SIGINT));
  EXPECT_FALSE(sigismember(&now, SIGHUP));
  EXPECT_TRUE(sigismember(&now, SIGUSR1));  // others stay as they were
  pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

}  // namespace
