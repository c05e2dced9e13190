// Allocation of ports among the programs of an installation: which modems have a port, two
// holders of one port in one process and in two processes, release by the holder's death, the
// last-use stamp, and the time-limit callback of connections and of reservations.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/core/ports/port_locks.h"
#include "platform/core/volmora.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::WaitFor;

std::string Peer() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/port_peer";
}

ModemRecord Modem(char usage, int port, int id = 1, const char* init = "") {
  ModemRecord m;
  m.ModId = id;
  m.UsageType = usage;
  m.Port = port;
  m.InitStr = init;
  return m;
}

// Counts the calls of the limit callback; the context is the counter.
int Count(void* context) {
  ++*static_cast<std::atomic<int>*>(context);
  return 1;
}

TEST(Ports, WhatHasAPort) {
  struct Case {
    ModemRecord modem;
    int port;
    const char* lock;
  } cases[] = {
      {Modem('N', 3), 3, "port_COM3"},
      {Modem('M', 3, 7), 3, "port_COM3"},  // rows on one COM port share its lock
      {Modem('G', 256), 256, "port_COM256"},
      {Modem('L', 4001, 12, "10.0.0.5"), 4001, "port_MODEM12"},
      {Modem('N', 0), 0, nullptr},
      {Modem('M', 257), 0, nullptr},          // beyond the link strings' COM256
      {Modem('L', 4001, 12, ""), 0, nullptr},  // no address
      {Modem('R', 5), 0, nullptr},
      {Modem('T', 5), 0, nullptr},
      {Modem('U', 5, 1, "10.0.0.5"), 0, nullptr},
      {Modem('P', 0, 1, "@2,3"), 0, nullptr},  // a pool is its members' ports
  };
  for (const auto& c : cases) {
    int port = 0;
    std::string lock;
    EXPECT_EQ(vcore::PortOf(c.modem, &port, &lock), c.lock != nullptr) << c.modem.UsageType << c.modem.Port;
    if (c.lock == nullptr) continue;
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(lock, c.lock);
  }
}

TEST(Ports, OnePortOneHolder) {
  testing_support::TempHome home;
  int a, b;
  ModemRecord com3 = Modem('N', 3), also_com3 = Modem('M', 3, 2), com4 = Modem('N', 4);
  EXPECT_EQ(AllocPort(&a, &com3, 0), 3);
  EXPECT_EQ(AllocPort(&b, &also_com3, 0), -2);
  EXPECT_EQ(AllocPort(&b, &com4, 0), 4);
  EXPECT_EQ(DeallocPort(&b, 3), 0);  // not b's
  EXPECT_EQ(DeallocPort(&a, 3), 1);
  EXPECT_EQ(DeallocPort(&a, 3), 0);
  EXPECT_EQ(AllocPort(&b, &also_com3, 0), 3);
  EXPECT_EQ(DeallocPort(&b, 3), 1);
  EXPECT_EQ(DeallocPort(&b, 4), 1);

  ModemRecord none[] = {Modem('R', 5), Modem('N', 0)};
  for (const auto& m : none) EXPECT_EQ(AllocPort(&a, &m, 0), -1);
  EXPECT_EQ(AllocPort(&a, nullptr, 0), -1);
}

TEST(Ports, AllocationAndReleaseStampTheLastUse) {
  testing_support::TempHome home;
  EXPECT_EQ(vcore::PortLastUse("port_COM6"), 0u);
  int owner;
  ModemRecord com6 = Modem('N', 6);
  auto before = static_cast<uint32_t>(time(nullptr));
  ASSERT_EQ(AllocPort(&owner, &com6, 0), 6);
  EXPECT_GE(vcore::PortLastUse("port_COM6"), before);
  std::filesystem::last_write_time(home.Path() + "/run/port_COM6.lock",
                                   std::filesystem::file_time_type::clock::now() - 1h);
  EXPECT_LT(vcore::PortLastUse("port_COM6"), before);
  ASSERT_EQ(DeallocPort(&owner, 6), 1);
  EXPECT_GE(vcore::PortLastUse("port_COM6"), before);
}

TEST(Ports, AnotherProgramHoldsThePortUntilItEnds) {
  testing_support::TempHome home;
  ChildProcess peer({Peer(), "N", "8"});
  ASSERT_TRUE(WaitFor([&] { return peer.Out() == "port 8\n"; }, 10s)) << peer.Out() << peer.Err();
  int owner;
  ModemRecord com8 = Modem('N', 8);
  EXPECT_EQ(AllocPort(&owner, &com8, 0), -2);
  peer.Signal(SIGKILL);
  peer.Wait(5s);
  EXPECT_EQ(AllocPort(&owner, &com8, 0), 8);
  // ... and the other program is refused while this one holds it.
  auto r = testing_support::RunProgram({Peer(), "M", "8"});
  EXPECT_EQ(r.out, "port -2\n");
  DeallocPort(&owner, 8);
}

TEST(Ports, AConnectionIsToldOnceItsTimeIsUp) {
  testing_support::TempHome home;
  std::atomic<int> calls{0};
  int owner;
  ModemRecord com9 = Modem('N', 9);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(AllocPort2(&owner, &com9, 300, Count, &calls), 9);
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls, 1);  // once
  EXPECT_EQ(DeallocPort(&owner, 9), 1);

  // Released before its time: never told.
  ASSERT_EQ(AllocPort2(&owner, &com9, 200, Count, &calls), 9);
  EXPECT_EQ(DeallocPort(&owner, 9), 1);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(calls, 1);
}

// A callback that releases its own port, as a holder that hangs up at once may do.
struct SelfRelease {
  int owner = 0;
  int port = 0;
  std::atomic<int> result{-9};
  static int Proc(void* context) {
    auto* s = static_cast<SelfRelease*>(context);
    s->result = DeallocPort(&s->owner, s->port);
    return 1;
  }
};

TEST(Ports, ACallbackMayReleaseItsOwnPort) {
  testing_support::TempHome home;
  SelfRelease s;
  ModemRecord com10 = Modem('N', 10);
  s.port = AllocPort2(&s.owner, &com10, 100, SelfRelease::Proc, &s);
  ASSERT_EQ(s.port, 10);
  ASSERT_TRUE(WaitFor([&] { return s.result != -9; }, 5s));
  EXPECT_EQ(s.result, 1);
  int other;
  EXPECT_TRUE(WaitFor([&] {
    if (AllocPort(&other, &com10, 0) != 10) return false;
    return DeallocPort(&other, 10) == 1;
  }, 5s));
}

TEST(Ports, AReservationGivesWayOnlyWhenAnotherProgramWantsThePort) {
  testing_support::TempHome home;
  std::atomic<int> calls{0};
  ModemRecord com11 = Modem('M', 11);
  ASSERT_EQ(AllocPort2(nullptr, &com11, 300, Count, &calls), 11);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(calls, 0);  // nobody asked: the reservation stays
  auto asked = std::chrono::steady_clock::now();
  auto r = testing_support::RunProgram({Peer(), "N", "11"});
  EXPECT_EQ(r.out, "port -2\n");
  ASSERT_TRUE(WaitFor([&] { return calls == 1; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_EQ(DeallocPort(nullptr, 11), 1);
}

}  // namespace
