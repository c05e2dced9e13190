// Programs run as jobs: their output, their exit codes, the time limit and the stop request, and
// the descriptors they must not get.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/os/process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs short shell scripts through SpawnProgram, WaitProgram and PollProgram and checks what comes
// back. The fixture gives a test a fresh folder with one open file; the spawn call takes that
// descriptor as the child's output, and Output() rereads the file by its path. A positive result
// of the spawn is the pid that the wait or the poll then takes, a negative one an errno value. The
// raw status they give back is turned into a code by ExitCodeOf.
class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("progrun");
    // Close-on-exec keeps this number itself out of the programs; they get the file as their
    // output.
    out_ = ::open((dir_ + "/out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out_, 0);
  }
  void TearDown() override {
    ::close(out_);
    RemoveTree(dir_);
  }
  std::string Output() const { return ReadFile(dir_ + "/out"); }

  std::string dir_;
  int out_ = -1;
};

TEST_F(ProgramRun, OutputGoesIntoTheDescriptorAfterWhatItHolds) {
  // Moves the file offset to 5, which the child shares, so its lines land after these bytes and
  // not over them.
  ASSERT_EQ(::write(out_, "head\n", 5), 5);
  pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", "echo one; echo two"}, out_);
  ASSERT_GT(pid, 0);
  vos::ProgramEnd end = vos::WaitProgram(pid, 0, {});
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(vos::ExitCodeOf(end.status), 0);
  EXPECT_EQ(Output(), "head\none\ntwo\n");
}

TEST_F(ProgramRun, ExitCodesAndSignalsAreDecoded) {
  struct Case {
    const char* script;
    // The sign keeps a signal apart from an exit code: kill -9 gives -137, while a script may
    // itself exit with 137.
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 255", 255}, {"kill -9 $$", -(128 + 9)},
               {"kill -15 $$", -(128 + 15)}};
  for (const Case& c : cases) {
    pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", c.script}, -1);
    ASSERT_GT(pid, 0) << c.script;
    vos::ProgramEnd end = vos::WaitProgram(pid, 0, {});
    ASSERT_TRUE(end.ended) << c.script;
    EXPECT_EQ(vos::ExitCodeOf(end.status), c.code) << c.script;
  }
}

TEST_F(ProgramRun, AProgramThatDoesNotExistGivesTheSystemError) {
  // The spawn itself reports the failed start, so there is no pid to wait for; a shell would give
  // exit code 127 instead.
  EXPECT_EQ(vos::SpawnProgram({dir_ + "/no-such-program"}, out_), -ENOENT);
  EXPECT_EQ(vos::SpawnProgram({"no-such-program-in-path-xyz"}, out_), -ENOENT);
  EXPECT_EQ(vos::SpawnProgram({}, out_), -EINVAL);
}

TEST_F(ProgramRun, OnlyTheStandardDescriptorsReachTheChild) {
  // A descriptor of this process without close-on-exec, as a careless part of the host could
  // leave one.
  int leaked = ::open((dir_ + "/leak").c_str(), O_RDWR | O_CREAT, 0600);
  // Numbers 0 to 2 belong to the child anyway, so the check needs a higher one.
  ASSERT_GE(leaked, 3);
  pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", "ls /proc/$$/fd"}, out_);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(vos::WaitProgram(pid, 0, {}).ended);
  ::close(leaked);
  // The added line feed lets a number be found as a whole line, so that 4 does not match 14.
  std::string listing = "\n" + Output();
  EXPECT_EQ(listing.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << listing;
  // Without this an empty listing would pass the check above.
  EXPECT_NE(listing.find("\n1\n"), std::string::npos) << listing;
}

TEST_F(ProgramRun, TheTimeLimitStopsTheWholeGroup) {
  auto begin = std::chrono::steady_clock::now();
  // The shell starts a grandchild that would outlive it; both belong to the child's group.
  pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, out_);
  ASSERT_GT(pid, 0);
  vos::ProgramEnd end = vos::WaitProgram(pid, 300, {});
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(end.timed_out);
  EXPECT_FALSE(end.stopped);
  EXPECT_EQ(vos::ExitCodeOf(end.status), -(128 + SIGTERM));
  EXPECT_LT(took, 5s);
  pid_t grandchild = std::stoi(Output());
  // Signal 0 only asks whether the pid exists. A killed orphan keeps its pid until its new parent
  // reaps it, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return ::kill(grandchild, 0) != 0; }, 5s)) << grandchild;
}

TEST_F(ProgramRun, AProgramThatIgnoresTheStopIsKilledAfterTheGrace) {
  pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}, out_);
  ASSERT_GT(pid, 0);
  // The trap must be set before the stop comes, or SIGTERM would end the shell and give -143.
  ASSERT_TRUE(WaitFor([&] { return Output() == "ready\n"; }, 5s));
  std::atomic<bool> stop{false};
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  vos::ProgramEnd end = vos::WaitProgram(pid, 0, [&] { return stop.load(); }, 300);
  // Joined before the assertions, since a fatal one returns and destroying a joinable thread ends
  // the process.
  later.join();
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(end.stopped);
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(vos::ExitCodeOf(end.status), -(128 + SIGKILL));
}

TEST_F(ProgramRun, PollingLeavesARunningProgramAndReapsAnEndedOne) {
  pid_t pid = vos::SpawnProgram({"/bin/sh", "-c", "sleep 0.3"}, -1);
  ASSERT_GT(pid, 0);
  // A marker: a poll that finds the program running must not touch it.
  int status = 12345;
  EXPECT_FALSE(vos::PollProgram(pid, &status));
  EXPECT_EQ(status, 12345);
  // It is reaped by the helper thread: no zombie stays behind.
  EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }, 5s));

  pid = vos::SpawnProgram({"/bin/sh", "-c", "exit 3"}, -1);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(vos::PollProgram(pid, &status));
  EXPECT_EQ(vos::ExitCodeOf(status), 3);
}

}  // namespace
