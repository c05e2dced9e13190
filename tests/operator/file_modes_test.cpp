// The files a running host creates in its installation are for the service's user and group
// only, whatever the umask of whoever started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host/life/tests/running_host.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Restores the test process's umask.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(FileModes, DatabasesAndLogsAreForTheServiceUserAndGroupOnly) {
  TempHome home;
  host_testing::WriteTestSettings(home.Path());
  Umask open_umask(022);
  // The demo's configuration creates both embedded databases.
  RunResult demo = RunProgram({ProgramPath("volmora-demo")}, {{"VOLMORA_HOME", home.Path()}});
  ASSERT_EQ(demo.status, 0) << demo.err;
  host_testing::RunningHost host(home.Path());
  ASSERT_TRUE(host.InMainLoop()) << host.child.Err();
  const char* expected[] = {"Volmora.db", "VolmoraCNF.db", "Logs/volmora.log", "Logs/EventLog.log",
                            "run/VolmoraHost.pid"};
  for (const char* file : expected) {
    EXPECT_TRUE(std::filesystem::exists(home.File(file))) << file;
  }
  ASSERT_TRUE(host.child.Signal(SIGTERM));
  ASSERT_EQ(host.child.Wait(30s), 0);

  int checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().string();
    bool data = name.ends_with(".db") || name.ends_with(".log") || name.ends_with(".pid");
    if (!data) continue;
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0137, 0u) << name << " has mode " << std::oct << (st.st_mode & 07777);
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

}  // namespace
