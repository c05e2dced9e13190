// Lock files in the run folder: names confined to the folder, holders excluding each other in
// one process and across processes (flock(1) as the other holder), release when a holder dies,
// and files that nobody outside the installation's group may write.
#include "platform/os/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/support/lock_holder.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;

TEST(RunLock, NamesStayInsideTheRunFolder) {
  testing_support::TempHome home;
  EXPECT_EQ(vos::RunLockPath("VolmoraTOVA_Ev"), home.Path() + "/run/VolmoraTOVA_Ev.lock");
  for (const char* bad : {"", "a/b", "../x", ".hidden", "x y", "COM1\n"}) {
    EXPECT_EQ(vos::RunLockPath(bad), "") << bad;
    vos::RunLock lock(bad);
    EXPECT_EQ(lock.Lock(), -EINVAL) << bad;
  }
}

TEST(RunLock, TwoHoldersInOneProcessExcludeEachOther) {
  testing_support::TempHome home;
  mode_t mask = ::umask(022);
  vos::RunLock a("port_COM1"), b("port_COM1"), other("port_COM2");
  ASSERT_EQ(a.Lock(), 1);
  EXPECT_EQ(a.Lock(), 1);  // held already
  EXPECT_EQ(b.Lock(), 0);
  EXPECT_EQ(other.Lock(), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.Lock(200), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  a.Unlock();
  EXPECT_EQ(b.Lock(), 1);
  struct stat st;
  ASSERT_EQ(::stat(vos::RunLockPath("port_COM1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);  // the installation's group, nobody else
  ::umask(mask);
}

TEST(RunLock, AnotherProcessHoldsItUntilItDies) {
  testing_support::TempHome home;
  EXPECT_EQ(vos::RunLockHeld("VolmoraTOVA_Ev"), 0);
  EXPECT_NE(::access((home.Path() + "/run").c_str(), F_OK), 0) << "the probe makes nothing";
  vos::RunLock mine("VolmoraTOVA_Ev");
  ASSERT_EQ(mine.Lock(), 1);  // makes the run folder and the file
  EXPECT_EQ(vos::RunLockHeld("VolmoraTOVA_Ev"), 1);
  mine.Unlock();
  EXPECT_EQ(vos::RunLockHeld("VolmoraTOVA_Ev"), 0);
  testing_support::LockHolder holder(vos::RunLockPath("VolmoraTOVA_Ev"));
  EXPECT_EQ(vos::RunLockHeld("VolmoraTOVA_Ev"), 1);
  EXPECT_EQ(mine.Lock(), 0);
  holder.Kill();
  EXPECT_EQ(vos::RunLockHeld("VolmoraTOVA_Ev"), 0);
  EXPECT_EQ(mine.Lock(), 1);
  EXPECT_EQ(vos::RunLockHeld("../x"), -EINVAL);
}

}  // namespace
