// The ports that tests give their servers: two test programs asking at the same time never get
// the same one, and none lies where the system picks ports for connections of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/support/net.h"

namespace {

constexpr int kEach = 300;

// True when the system could pick `port` itself for a connection or a port-0 bind.
bool InSystemRange(int port) {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
    std::fclose(f);
  }
  return port >= low && port <= high;
}

TEST(FreeTcpPort, TwoProgramsAtOnceNeverGetTheSamePort) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    for (int i = 0; i < kEach; ++i) {
      int port = testing_support::FreeTcpPort();
      if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) ::_exit(3);
    }
    char done;
    ::read(go[0], &done, 1);  // holds its ports until the parent has taken its own
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  std::set<int> mine;
  for (int i = 0; i < kEach; ++i) mine.insert(testing_support::FreeTcpPort());
  std::set<int> theirs;
  int port;
  while (static_cast<int>(theirs.size()) < kEach && ::read(pipe_fds[0], &port, sizeof port) == sizeof port) {
    theirs.insert(port);
  }
  ASSERT_EQ(::write(go[1], "d", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(pipe_fds[0]);
  ::close(go[0]);
  ::close(go[1]);

  EXPECT_EQ(mine.size(), static_cast<size_t>(kEach));  // none twice in one program either
  EXPECT_EQ(theirs.size(), static_cast<size_t>(kEach));
  for (int p : mine) {
    EXPECT_EQ(theirs.count(p), 0u) << p;
    EXPECT_FALSE(InSystemRange(p)) << p;
  }
}

// A port at a fixed distance from one given, as a program with several ports needs: once taken,
// no other test program can take it or be given it, and a port in use cannot be taken.
TEST(TakeTcpPort, ATakenPortIsNobodyElses) {
  int taken = 0;
  for (int p = testing_support::FreeTcpPort() + 1; taken == 0 && p < 32768; ++p) {
    if (testing_support::TakeTcpPort(p)) taken = p;
  }
  ASSERT_NE(taken, 0);
  EXPECT_FALSE(testing_support::TakeTcpPort(taken));  // not twice in one program either

  int busy = 0;
  int listener = testing_support::ListenLoopback(&busy);
  EXPECT_FALSE(testing_support::TakeTcpPort(busy));
  ::close(listener);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(testing_support::TakeTcpPort(taken) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another program took port " << taken;
}

}  // namespace
