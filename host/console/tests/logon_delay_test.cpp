// The hold of a peer address after failed console logons, on a clock of the test's own.
#include "host/console/logon_delay.h"

#include <gtest/gtest.h>

namespace {

using vhost::LogonDelays;

TEST(LogonDelays, EachFailureDoublesTheHoldOfItsAddressOnly) {
  LogonDelays d;
  struct Step {
    const char* peer;
    uint32_t now;
    uint32_t hold;  // the hold the failure gives
  };
  const Step steps[] = {
      {"10.0.0.1", 1000, 1000},   {"10.0.0.1", 2000, 2000},   {"10.0.0.1", 4000, 4000},
      {"10.0.0.2", 4000, 1000},   {"10.0.0.1", 8000, 8000},   {"10.0.0.1", 16000, 16000},
      {"10.0.0.1", 32000, 30000}, {"10.0.0.1", 62000, 30000},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(d.Failed(s.peer, s.now), s.hold) << s.peer << " at " << s.now;
    EXPECT_EQ(d.Left(s.peer, s.now), s.hold);
    EXPECT_EQ(d.Left(s.peer, s.now + s.hold - 1), 1u);
    EXPECT_EQ(d.Left(s.peer, s.now + s.hold), 0u);
  }
  EXPECT_EQ(d.Left("10.0.0.3", 0), 0u);
}

TEST(LogonDelays, ASuccessOrAQuietQuarterOfAnHourForgetsTheAddress) {
  LogonDelays d;
  d.Failed("a", 0);
  d.Failed("a", 1000);
  d.Succeeded("a");
  EXPECT_EQ(d.Left("a", 1001), 0u);
  EXPECT_EQ(d.Failed("a", 2000), LogonDelays::kFirstHoldMs);

  d.Failed("b", 0);
  d.Failed("b", 1000);
  EXPECT_EQ(d.Failed("b", 1000 + LogonDelays::kForgetMs + 1), LogonDelays::kFirstHoldMs);
  // Across a wrap of the tick count.
  EXPECT_EQ(d.Failed("c", 0xFFFFFF00u), 1000u);
  EXPECT_EQ(d.Left("c", 0x100u), 1000u - 0x200u);
}

}  // namespace
