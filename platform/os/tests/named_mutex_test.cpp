// Named mutexes: one holder per installation and name, freed when the holder ends.
#include "platform/os/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_home.h"

using testing_support::TempHome;

namespace {

// Runs `body` in a forked child and returns its exit status.
template <class F>
int InChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedMutex, OneHolderPerNameAcrossProcesses) {
  TempHome home;
  vos::NamedMutex mutex("VolmoraHostMutex");
  EXPECT_EQ(vos::NamedMutexExists("VolmoraHostMutex"), 0);
  ASSERT_EQ(mutex.Take(), 1);  // creates the run folder on the way
  EXPECT_EQ(mutex.Take(), 1);  // held already by this object
  EXPECT_EQ(mutex.File(), home.File("run/VolmoraHostMutex.lock"));
  struct stat st {};
  ASSERT_EQ(stat(mutex.File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "other users must not reach the lock file";

  // Another process sees it held and cannot take it; another name is free.
  EXPECT_EQ(InChild([] {
              vos::NamedMutex other("VolmoraHostMutex");
              return other.Take() * 10 + vos::NamedMutexExists("VolmoraHostMutex");
            }),
            1);
  EXPECT_EQ(InChild([] { return vos::NamedMutex("VolmoraAgentMutex").Take(); }), 1);

  mutex.Release();
  EXPECT_FALSE(mutex.Held());
  EXPECT_EQ(InChild([] { return vos::NamedMutex("VolmoraHostMutex").Take(); }), 1);
}

TEST(NamedMutex, ALockOfAnEndedProcessIsFree) {
  TempHome home;
  // The child takes the mutex and ends without releasing it.
  ASSERT_EQ(InChild([] {
              static vos::NamedMutex held("VolmoraHostMutex");
              return held.Take();
            }),
            1);
  vos::NamedMutex mutex("VolmoraHostMutex");
  EXPECT_EQ(mutex.Take(), 1);
}

TEST(NamedMutex, AnotherInstallationHasItsOwnName) {
  TempHome first;
  vos::NamedMutex mutex("VolmoraHostMutex");
  ASSERT_EQ(mutex.Take(), 1);
  TempHome second;  // VOLMORA_HOME now names another folder
  EXPECT_EQ(vos::NamedMutexExists("VolmoraHostMutex"), 0);
}

}  // namespace
