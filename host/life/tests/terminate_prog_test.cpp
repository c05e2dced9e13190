// The host's stop and the other processes that publish a pool "AppData_<pid>": only programs of
// the host's own folder under its user are signalled, SIGTERM to close and SIGKILL to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <filesystem>
#include <string>

#include "common/memory/mmpool.h"
#include "host/life/host.h"
#include "platform/core/volmora.h"
#include "platform/os/process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::string PoolName(pid_t pid) { return "AppData_" + std::to_string(pid); }

bool HasPool(pid_t pid) {
  mmappool* pool = MMPoolOpen(PoolName(pid).c_str());
  if (pool == nullptr) return false;
  MMPoolDelete(pool);
  return true;
}

// The pool of a process that ended by a signal stays behind: remove it.
void RemovePool(pid_t pid) { shm_unlink(("/MMPool_MMF_" + PoolName(pid)).c_str()); }

TEST(TerminateProg, SignalsOnlyTheInstallationsProgramsThatPublishAPool) {
  TempHome home;
  std::string owner = std::filesystem::path(vos::ExecutablePath()).parent_path() / "pool_owner";
  std::string elsewhere = MakeTempFolder("elsewhere");
  std::filesystem::copy_file(owner, elsewhere + "/pool_owner");

  ChildProcess ours({owner});
  ChildProcess spared({owner});
  ChildProcess foreign_folder({elsewhere + "/pool_owner"});
  ChildProcess sleeper({"/bin/sleep", "60"});
  int created = 0;
  // A pool made in another program's name does not make that program ours.
  mmappool* planted = MMPoolInit(4096, PoolName(sleeper.Pid()).c_str(), &created, nullptr);
  ASSERT_NE(planted, nullptr);
  for (ChildProcess* c : {&ours, &spared, &foreign_folder}) {
    ASSERT_TRUE(WaitFor([&] { return HasPool(c->Pid()); }, 5s)) << c->Pid();
  }

  TerminateProg(spared.Pid(), 0);
  EXPECT_EQ(ours.Wait(5s), 128 + SIGTERM);
  EXPECT_FALSE(spared.Wait(300ms).has_value());
  EXPECT_FALSE(foreign_folder.Wait(10ms).has_value());
  EXPECT_FALSE(sleeper.Wait(10ms).has_value());

  TerminateProg(0, 1);
  EXPECT_EQ(spared.Wait(5s), 128 + SIGKILL);
  EXPECT_FALSE(foreign_folder.Wait(300ms).has_value());
  EXPECT_FALSE(sleeper.Wait(10ms).has_value());

  std::string log = ReadFile(home.File("Logs/volmora.log"));
  // The call itself is a trace in the thread log; the operator log has what it did.
  EXPECT_EQ(log.find("TerminateProg(" + std::to_string(spared.Pid()) + ",0)"), std::string::npos)
      << log;
  {
    std::string traces = home.File("threads.log");
    int fd = ::open(traces.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ThrPrintLog(fd);
    ::close(fd);
    EXPECT_NE(ReadFile(traces).find("TerminateProg(" + std::to_string(spared.Pid()) + ",0)"),
              std::string::npos);
  }
  EXPECT_NE(log.find("Send WM_CLOSE to 'pool_owner' OK"), std::string::npos) << log;
  EXPECT_NE(log.find("TerminateProcess('pool_owner') OK"), std::string::npos);
  EXPECT_NE(log.find("'sleep' (" + std::to_string(sleeper.Pid()) +
                     ") is not a program of this installation"),
            std::string::npos);
  EXPECT_NE(
      log.find("'pool_owner' (" + std::to_string(foreign_folder.Pid()) + ") is not a program"),
      std::string::npos);

  MMPoolDelete(planted);
  for (pid_t pid : {ours.Pid(), spared.Pid(), foreign_folder.Pid()}) RemovePool(pid);
  RemoveTree(elsewhere);
}

}  // namespace
