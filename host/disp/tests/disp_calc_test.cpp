// Start times of scheduled jobs under an injected clock and explicit zones: daily, weekly and
// monthly windows with repeats, windows across midnight and the week's end, short months, the
// summer-time changes, and the next start after a run (retries, forced runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time/timemod.h"
#include "host/disp/disp.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

using namespace vhost;

using namespace testing_support;

namespace {

uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

// Replaces the scheduler's process-wide clock for the length of one test. Without the restore in
// TearDown(), later tests in the same program would go on reading g_now.
class DispCalc : public ::testing::Test {
 protected:
  void SetUp() override { DispClock = TestClock; }
  void TearDown() override { DispClock = saved_; }
  // Read while the fixture is constructed, which is before SetUp(), so it holds the clock that was
  // in place before TestClock.
  uint32_t (*saved_)() = DispClock.load();
};

// A job as LoadJobList makes it from the row's columns.
struct Job {
  int mode;           // StartMode
  // Start and stop are seconds from the period's first midnight: Day(2) + Hm(22) = 172800 + 79200
  // = 252000 is 22:00 on the third day.
  uint32_t start;     // StartTime
  uint32_t stop;      // StopTime
  int every;          // TryEvery, minutes
};

// Repeats by hand what FillRecord() does with a row, so the mapping of mode to period has to stay
// the same in both; a different period would count the window's days from another first day.
void Configure(disp* d, const Job& j) {
  d->startmode = j.mode;
  d->period = j.mode == 1 ? 5 : j.mode == 2 ? 2 : 1;
  // Needs startmode set already: SetJobWindow() takes the modulus (1, 7 or 31 days) from it.
  SetJobWindow(d, j.start, j.stop);
  // Minutes to seconds, without the clamping to 0..44640 minutes that the loader applies.
  d->repeat = j.every * 60;
}

constexpr uint32_t Hm(int h, int m = 0) { return static_cast<uint32_t>(h * 3600 + m * 60); }
constexpr uint32_t Day(int d) { return static_cast<uint32_t>(d * 86400); }

// The local mark of a reading in the current zone (the earlier one where the clock repeats).
uint32_t Local(int y, int mo, int d, int h, int mi = 0) { return MakeSec(y, mo, d, h, mi, 0); }

// The next n starts from `from` on, each searched from one second after the one before.
std::vector<std::string> Starts(const disp& d, uint32_t from, int n) {
  // A search that finds nothing ends the list with "none", so the result can be shorter than n and
  // the mismatch shows where the starts ran out.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    uint32_t t = CalcStartFrom(&d, from);
    if (t == 0) {
      out.push_back("none");
      break;
    }
    // In the expected texts a trailing "+" marks summer time; it tells the two 02:00:00 readings
    // of an autumn night apart.
    out.push_back(LocalText(t));
    // CalcStartFrom() returns a start that equals its argument, so searching again from t itself
    // would give t for ever.
    from = t + 1;
  }
  return out;
}

struct Case {
  const char* what;
  const char* zone;
  Job job;
  // A wall reading, turned into an instant only after the case's zone is set.
  int from[5];  // y, mo, d, h, mi (local)
  std::vector<std::string> starts;
};

// Worked cases. From 00:30 in a 22:00 to 02:00 window the search finds the window begun the day
// before: 9000 s have passed, rounded up to 3 repeats of 3600 s, which gives 01:00. Day index 30
// in February 2024 is shifted by 30 - 28 = 2 to index 28, the 29th. A window from 00:00 to 06:00
// lasts 7 real hours on the autumn change and 5 on the spring one, hence seven and five hourly
// starts.
TEST_F(DispCalc, NextStartsOfTheWindows) {
  const Case cases[] = {
      {"weekly day 2 from 22:00 to 02:00 every 60 minutes: stop raised to day 3", kZoneMsk,
       {1, Day(2) + Hm(22), Day(2) + Hm(2), 60}, {2024, 1, 8, 0, 0},
       {"2024-01-10 22:00:00", "2024-01-10 23:00:00", "2024-01-11 00:00:00", "2024-01-11 01:00:00",
        "2024-01-17 22:00:00"}},
      {"daily 08:00 to 17:00 every 120 minutes", kZoneMsk, {0, Hm(8), Hm(17), 120}, {2024, 1, 8, 7, 0},
       {"2024-01-08 08:00:00", "2024-01-08 10:00:00", "2024-01-08 12:00:00", "2024-01-08 14:00:00",
        "2024-01-08 16:00:00", "2024-01-09 08:00:00"}},
      {"daily without repeat, passed today: tomorrow", kZoneMsk, {0, Hm(10), Hm(10), 0}, {2024, 1, 8, 11, 0},
       {"2024-01-09 10:00:00", "2024-01-10 10:00:00"}},
      {"daily without repeat at exactly now: now", kZoneMsk, {0, Hm(10), 0, 0}, {2024, 1, 8, 10, 0},
       {"2024-01-08 10:00:00", "2024-01-09 10:00:00"}},
      {"in the middle of a window: the next repeat", kZoneMsk, {0, Hm(8), Hm(17), 120}, {2024, 1, 8, 9, 1},
       {"2024-01-08 10:00:00"}},
      {"weekly 2 x 86400 + 3600: Wednesday (index 0 is Monday) at 01:00", kZoneMsk,
       {1, Day(2) + Hm(1), Day(2) + Hm(1), 0}, {2024, 1, 10, 2, 0},  // Wednesday 02:00
       {"2024-01-17 01:00:00", "2024-01-24 01:00:00"}},
      {"monthly day index 30: the month's last day in short months", kZoneMsk,
       {2, Day(30) + Hm(6), Day(30) + Hm(6), 0}, {2024, 1, 31, 7, 0},
       {"2024-02-29 06:00:00", "2024-03-31 06:00:00", "2024-04-30 06:00:00", "2024-05-31 06:00:00",
        "2024-06-30 06:00:00"}},
      {"monthly day index 28 in a common year", kZoneMsk, {2, Day(28) + Hm(0), Day(28), 0}, {2023, 2, 1, 0, 0},
       {"2023-02-28 00:00:00", "2023-03-29 00:00:00"}},
      {"daily overnight window 22:00 to 02:00 every 60 minutes", kZoneMsk, {0, Hm(22), Hm(2), 60},
       {2024, 1, 8, 21, 0},
       {"2024-01-08 22:00:00", "2024-01-08 23:00:00", "2024-01-09 00:00:00", "2024-01-09 01:00:00",
        "2024-01-09 22:00:00"}},
      {"inside yesterday's overnight window", kZoneMsk, {0, Hm(22), Hm(2), 60}, {2024, 1, 9, 0, 30},
       {"2024-01-09 01:00:00", "2024-01-09 22:00:00"}},
      {"weekly window from Sunday 22:00 into Monday", kZoneMsk, {1, Day(6) + Hm(22), Day(0) + Hm(2), 60},
       {2024, 1, 15, 0, 30},  // Monday 00:30: in last week's window
       {"2024-01-15 01:00:00", "2024-01-21 22:00:00", "2024-01-21 23:00:00", "2024-01-22 00:00:00",
        "2024-01-22 01:00:00"}},
      {"a repeat window that ends where it begins holds its first start", kZoneMsk, {0, Hm(8), Hm(8), 60},
       {2024, 1, 8, 0, 0}, {"2024-01-08 08:00:00", "2024-01-09 08:00:00"}},
      {"spring change: a skipped 02:30 runs at 03:30 summer time", kZoneCet, {0, Hm(2, 30), 0, 0},
       {2024, 3, 30, 12, 0}, {"2024-03-31 03:30:00+", "2024-04-01 02:30:00+"}},
      {"spring change: 08:00 stays 08:00", kZoneCet, {0, Hm(8), 0, 0}, {2024, 3, 30, 9, 0},
       {"2024-03-31 08:00:00+", "2024-04-01 08:00:00+"}},
      {"autumn change: a repeated 02:30 runs once, at its first reading", kZoneCet, {0, Hm(2, 30), 0, 0},
       {2024, 10, 26, 12, 0}, {"2024-10-27 02:30:00+", "2024-10-28 02:30:00"}},
      {"autumn change: hourly repeats step by real hours", kZoneCet, {0, Hm(0), Hm(6), 60},
       {2024, 10, 27, 0, 0},
       {"2024-10-27 00:00:00+", "2024-10-27 01:00:00+", "2024-10-27 02:00:00+", "2024-10-27 02:00:00",
        "2024-10-27 03:00:00", "2024-10-27 04:00:00", "2024-10-27 05:00:00", "2024-10-28 00:00:00"}},
      {"spring change: one hourly start fewer", kZoneCet, {0, Hm(0), Hm(6), 60}, {2024, 3, 31, 0, 0},
       {"2024-03-31 00:00:00", "2024-03-31 01:00:00", "2024-03-31 03:00:00+", "2024-03-31 04:00:00+",
        "2024-03-31 05:00:00+", "2024-04-01 00:00:00+"}},
      {"a day that begins at 01:00: 08:00 stays 08:00", kZoneMidnight, {0, Hm(8), 0, 0},
       {2024, 10, 19, 12, 0}, {"2024-10-20 08:00:00+", "2024-10-21 08:00:00+"}},
      {"weekly on the week of a summer-time change", kZoneNewYork, {1, Day(6) + Hm(3), Day(6) + Hm(3), 0},
       {2024, 3, 4, 0, 0}, {"2024-03-10 03:00:00+", "2024-03-17 03:00:00+"}},
      {"half-hour zone", kZoneIndia, {0, Hm(23, 45), 0, 0}, {2024, 1, 8, 23, 50},
       {"2024-01-09 23:45:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before Local() and Starts(), which both depend on the current zone.
    ZoneGuard zone(c.zone);
    disp d;
    Configure(&d, c.job);
    uint32_t from = Local(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4]);
    EXPECT_EQ(Starts(d, from, static_cast<int>(c.starts.size())), c.starts);
    g_now = from;
    EXPECT_EQ(CalcStart(&d), CalcStartFrom(&d, from));  // CalcStart reads the scheduler's clock
  }
}

// Pure arithmetic, so no zone is set. Weekly Day(9) + Hm(1) = 781200 leaves 176400 modulo 604800:
// day 2, second 3600. For Sunday 22:00 to Monday 02:00 the stop is raised by 7 days and becomes
// day 7, which is not reduced again: it means the Monday after the week's end.
TEST_F(DispCalc, TheWindowOfTheRowsColumns) {
  struct WindowCase {
    Job job;
    int start_day, start_second, stop_day, stop_second;
  } cases[] = {
      {{1, Day(2) + Hm(22), Day(2) + Hm(2), 60}, 2, 22 * 3600, 3, 2 * 3600},
      {{0, Hm(8), Hm(17), 120}, 0, 8 * 3600, 0, 17 * 3600},
      {{0, Hm(22), Hm(2), 60}, 0, 22 * 3600, 1, 2 * 3600},
      {{0, Day(3) + Hm(8), Day(5) + Hm(9), 60}, 0, 8 * 3600, 0, 9 * 3600},  // daily: days dropped
      {{1, Day(9) + Hm(1), Day(9) + Hm(1), 0}, 2, 3600, 2, 3600},             // weekly: modulo 7
      {{1, Day(6) + Hm(22), Day(0) + Hm(2), 60}, 6, 22 * 3600, 7, 2 * 3600},
      {{2, Day(30) + Hm(6), Day(30) + Hm(5), 60}, 30, 6 * 3600, 31, 5 * 3600},
      {{2, Day(40), Day(40), 0}, 9, 0, 9, 0},                                 // monthly: modulo 31
  };
  for (const WindowCase& c : cases) {
    disp d;
    Configure(&d, c.job);
    SCOPED_TRACE(std::to_string(c.job.mode) + " " + std::to_string(c.job.start) + " " + std::to_string(c.job.stop));
    EXPECT_EQ(d.start_day, c.start_day);
    EXPECT_EQ(d.start_second, c.start_second);
    EXPECT_EQ(d.stop_day, c.stop_day);
    EXPECT_EQ(d.stop_second, c.stop_second);
  }
}

// Instant() refuses a reading beyond 32 bits. Were it merely cast, it would wrap to a small
// number, and Pass() would take the job as due at once.
TEST_F(DispCalc, TheSearchEndsWhereTimeMarksEnd) {
  ZoneGuard zone(kZoneMsk);
  disp d;
  Configure(&d, {0, Hm(23), 0, 0});
  // 2106-02-07 06:00 UTC: the next 23:00 lies past the last time mark.
  EXPECT_EQ(CalcStartFrom(&d, 0xFFFFFFFFu - 1000), 0u);
}

class NextStartRule : public DispCalc {
 protected:
  void SetUp() override {
    // Installs the test clock first, because CalcStart() below reads it.
    DispCalc::SetUp();
    Configure(&d_, {0, Hm(10), 0, 0});
    d_.retry = 2;
    d_.retry_delay = 5 * 60;
    g_now = Local(2024, 1, 8, 9, 0);
    // The same starting state MakeNode() gives an active job: all retries left and the first
    // planned start.
    d_.retries_left = d_.retry;
    d_.next_start = CalcStart(&d_);
    // The times expected in the tests build on this start; a fatal failure here keeps the test
    // body from running.
    ASSERT_EQ(LocalText(d_.next_start), "2024-01-08 10:00:00");
  }
  // A regular run that starts `late` seconds after its planned start and ends `took` seconds later.
  void Run(int code, uint32_t late = 1, uint32_t took = 30) {
    // Starts no thread: sets only the moments NextStartAfterRun() reads. With the defaults, a
    // start planned for 10:00:00 begins at 10:00:01 and ends at 10:00:31.
    d_.last_start = d_.next_start + late;
    g_now = d_.last_start + took;
    NextStartAfterRun(&d_, code);
  }
  // A member, so the zone is already in force when SetUp() calls Local() and CalcStart().
  ZoneGuard zone_{kZoneMsk};
  disp d_;
};

// Codes of 0 and below both count as failures. A retry adds 300 s to the planned start, not to the
// end of the run, so lateness does not build up: 10:00, 10:05, 10:10. The third failure finds no
// retries left and takes the same branch as a success.
TEST_F(NextStartRule, FailuresAreRetriedFromThePlannedStartThenTheNextRegularStart) {
  d_.exclude = "123,456";
  Run(0);
  EXPECT_EQ(LocalText(d_.next_start), "2024-01-08 10:05:00");
  EXPECT_EQ(d_.retries_left, 1);
  EXPECT_EQ(d_.exclude, "123,456");  // the retry skips what was read
  Run(-3);
  EXPECT_EQ(LocalText(d_.next_start), "2024-01-08 10:10:00");
  EXPECT_EQ(d_.retries_left, 0);
  Run(0);
  EXPECT_EQ(LocalText(d_.next_start), "2024-01-09 10:00:00");
  EXPECT_EQ(d_.retries_left, 2);
  EXPECT_EQ(d_.exclude, "");
}

TEST_F(NextStartRule, ASuccessEndsTheRetriesAndDropsTheExcludeList) {
  Run(0);
  d_.exclude = "123";
  Run(1);
  EXPECT_EQ(LocalText(d_.next_start), "2024-01-09 10:00:00");
  EXPECT_EQ(d_.retries_left, 2);
  EXPECT_EQ(d_.exclude, "");
}

TEST_F(NextStartRule, AForcedRunKeepsTheNextStartAndTheRetries) {
  // One failure first, so that the plan (10:05) and the count (1) differ from their regular values
  // and a reset by the forced run would be noticed.
  Run(0);
  const uint32_t planned = d_.next_start;
  d_.forced = 1;
  d_.exclude = "77";
  d_.last_start = g_now;
  // Code 0 with a retry left would normally use that retry up; the forced check comes before it.
  NextStartAfterRun(&d_, 0);
  EXPECT_EQ(d_.next_start, planned);
  EXPECT_EQ(d_.retries_left, 1);
  EXPECT_EQ(d_.exclude, "");
}

TEST_F(NextStartRule, ARunThatEndsInItsFirstSecondIsNotStartedAgain) {
  // Searching from 10:00:00 would return that very start. The search begins at last_start + 1
  // instead, when the one-second window of a job without repeats is already over.
  Run(1, 0, 0);  // started and ended at 10:00:00 exactly
  EXPECT_EQ(LocalText(d_.next_start), "2024-01-09 10:00:00");
  // With repeats, the next repeat.
  Configure(&d_, {0, Hm(10), Hm(11), 1});
  d_.next_start = Local(2024, 1, 8, 10, 7);
  // Searches from 10:07:01: 421 s after 10:00, rounded up to 8 repeats of 60 s, is 10:08.
  Run(1, 0, 0);
  EXPECT_EQ(LocalText(d_.next_start), "2024-01-08 10:08:00");
}

}  // namespace
