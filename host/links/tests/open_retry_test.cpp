// The retry of a link that cannot be opened: the pauses grow to their longest, the first failure
// of a series is the one told, an open ends the series, and the tick count may wrap meanwhile.
#include <gtest/gtest.h>

#include <vector>

#include "host/links/open_retry.h"

namespace {

using vhost::OpenRetry;

TEST(OpenRetry, PausesGrowToTheLongestAndAnOpenEndsTheSeries) {
  struct Case {
    OpenRetry retry;
    std::vector<uint32_t> pauses;
  } cases[] = {
      {OpenRetry(), {1000, 2000, 4000, 8000, 10000, 10000, 10000}},
      {OpenRetry(100, 2000), {100, 200, 400, 800, 1600, 2000, 2000}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.pauses[0]);
    OpenRetry& r = c.retry;
    const uint32_t start = 0xFFFFF000u;  // the tick count wraps within the series
    EXPECT_TRUE(r.Due(start));
    EXPECT_EQ(r.WaitMs(start), -1);
    uint32_t now = start;
    std::vector<uint32_t> pauses;
    std::vector<bool> told;
    for (size_t attempt = 0; attempt < c.pauses.size(); ++attempt) {
      told.push_back(r.Failed(now));
      pauses.push_back(r.PauseMs());
      EXPECT_FALSE(r.Due(now + r.PauseMs() - 1)) << attempt;
      EXPECT_EQ(r.WaitMs(now + 1), static_cast<int>(r.PauseMs()) - 1) << attempt;
      now += r.PauseMs();
      EXPECT_TRUE(r.Due(now)) << attempt;
      EXPECT_EQ(r.WaitMs(now), 0);
    }
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(told, (std::vector<bool>{true, false, false, false, false, false, false}));
    EXPECT_TRUE(r.Opened());
    EXPECT_FALSE(r.Failing());
    EXPECT_EQ(r.WaitMs(now), -1);
    EXPECT_FALSE(r.Opened());  // nothing failed since
    // A new series starts from the first pause and is told again.
    EXPECT_TRUE(r.Failed(now));
    EXPECT_EQ(r.PauseMs(), c.pauses[0]);
  }
}

}  // namespace
