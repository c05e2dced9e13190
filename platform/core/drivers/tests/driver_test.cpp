// The two drivers on their own: the simulator's values, faults, delays and clock; the IEC
// 62056-21 readout driver against a scripted line (what it sends, when it changes speed, how it
// retries and gives up, the stored values of billing resets, the clock setting in programming
// mode). The real meter on a pseudo-terminal and on TCP is in device_session_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/drivers/driver.h"
#include "platform/core/drivers/iec62056.h"
#include "platform/core/volmora.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using namespace vcore::drv;
using vcore::iec62056::Bcc;

struct Got {
  int memind;
  uint32_t t;
  double v;
};

// Stands in for the session: it hands the driver its line and stop flag and records everything the
// driver reports. Debugging() is true, so the debug messages are recorded as well, which the
// password test depends on.
class FakeContext : public Context {
 public:
  Channel* line = nullptr;
  // Atomic because the stop test sets it from a second thread while the driver is asking
  // Stopped().
  std::atomic<bool> stop{false};
  std::vector<Got> values;
  std::vector<std::pair<int, std::string>> messages;
  // Stays empty until the driver reports a clock, which keeps "no clock read" apart from a
  // difference of 0.
  std::optional<int64_t> clock_difference;

  Channel* Line() override { return line; }
  bool Stopped() override { return stop.load(); }
  int StopResult() override { return kErrAborted; }
  void Value(const Parameter& p, uint32_t t, double v) override { values.push_back({p.MemInd, t, v}); }
  // Device time minus local time: a device 42 seconds behind gives -42.
  void Clock(int64_t device_mark, int64_t at) override { clock_difference = device_mark - at; }
  void Message(int type, const std::string& text) override { messages.emplace_back(type, text); }
  bool Debugging() override { return true; }
  int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }

  int Count(int type) const {
    int n = 0;
    for (const auto& m : messages) n += m.first == type;
    return n;
  }
  std::string All() const {
    std::string s;
    for (const auto& m : messages) s += std::to_string(m.first) + ": " + m.second + "\n";
    return s;
  }
};

// The requests point into d.params, so a test must not add or remove parameters once it has taken
// their addresses.
Device MakeTestDevice(int type, const std::string& settings, std::vector<Parameter> params) {
  Device d;
  d.DevId = 7;
  d.Type = type;
  d.Name = "test";
  d.SerialNumb = "SN7";
  d.settings.Add(settings);
  d.params = std::move(params);
  return d;
}

// In these tests period 0 is a current value, 1800 or 3600 an interval in seconds, and 2 the
// values stored at billing resets.
Parameter Param(uint32_t objid, int memind, int period) {
  Parameter p;
  p.ObjId = objid;
  p.MemInd = memind;
  p.Period = period;
  p.Name = "p" + std::to_string(memind);
  return p;
}

// ---- Simulator -------------------------------------------------------------------------------

TEST(Simulator, ValuesDependOnlyOnObjectAndTime) {
  EXPECT_NE(SimulatedValue(101, 1700000000), SimulatedValue(102, 1700000000));
  EXPECT_NE(SimulatedValue(101, 1700000000), SimulatedValue(101, 1700001800));
  // 997 shares no factor with 3600, so the 101 samples fall on different seconds of the hour
  // instead of repeating the same few.
  for (uint32_t t = 1700000000; t < 1700100000; t += 997) {
    double v = SimulatedValue(5, t);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 10000);
  }
}

TEST(Simulator, ReadsCurrentValuesAndWholeStoredIntervals) {
  Device d = MakeTestDevice(kTypeSimulator, "", {Param(11, 1, 0), Param(12, 2, 1800)});
  FakeContext ctx;
  Request r;
  r.current = {&d.params[0]};
  r.stored = {&d.params[1]};
  // With now = 1700000000, `from` is 1699989201 and the expected marks run from 1699990200 to
  // 1699997400: five half hours, each marked by its beginning.
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  r.from = now - 3 * 3600 + 1;  // a start inside an interval: that interval is left out
  // The end lies an hour ahead, so the request also covers the interval still running and later
  // ones; none of them may be delivered.
  r.to = now + 3600;
  ASSERT_EQ(Simulator().Run(ctx, d, r), kOk) << ctx.All();
  ASSERT_FALSE(ctx.values.empty());
  EXPECT_EQ(ctx.values[0].memind, 1);
  // The expected value is computed from the mark the driver reported, so the check does not depend
  // on the second in which the driver ran.
  EXPECT_EQ(ctx.values[0].v, SimulatedValue(11, ctx.values[0].t));
  std::vector<uint32_t> marks;
  for (const Got& g : ctx.values) {
    if (g.memind != 2) continue;
    EXPECT_EQ(g.v, SimulatedValue(12, g.t));
    EXPECT_EQ(g.t % 1800, 0u);
    marks.push_back(g.t);
  }
  // Intervals that begin after `from` and have ended: five or six, depending on the moment.
  ASSERT_GE(marks.size(), 5u);
  EXPECT_GE(marks.front(), r.from);
  // This and the next check pin the last mark to the newest interval that has ended: it is over by
  // now, and the one after it is not.
  EXPECT_LE(marks.back() + 1800, now);
  EXPECT_GT(marks.back() + 3600, now);
  ASSERT_TRUE(ctx.clock_difference.has_value());
  EXPECT_EQ(*ctx.clock_difference, 0);
}

TEST(Simulator, FaultsAreRetriedUpToTheAttempts) {
  // With three attempts, SIMFAIL=2 gives two warnings and then a value, while SIMFAIL=3 uses them
  // all up: three warnings, then one error. The simulator warns for the last attempt too, unlike
  // the IEC driver below, which reports that one only as the error.
  struct Case {
    std::string settings;
    int result;
    int warnings;
  } cases[] = {
      {"SIMFAIL=2 RETRY=3 RESP=10", kOk, 2},
      {"SIMFAIL=3 RETRY=3 RESP=10", kErrNoAnswer, 3},
      {"SIMDEAD=1 RETRY=2 RESP=10", kErrNoAnswer, 2},
      {"RESP=10", kOk, 0},
  };
  for (const Case& c : cases) {
    Device d = MakeTestDevice(kTypeSimulator, c.settings, {Param(11, 1, 0)});
    FakeContext ctx;
    Request r;
    r.current = {&d.params[0]};
    EXPECT_EQ(Simulator().Run(ctx, d, r), c.result) << c.settings << "\n" << ctx.All();
    EXPECT_EQ(ctx.Count(kMsgWarning), c.warnings) << c.settings;
    EXPECT_EQ(ctx.Count(kMsgError), c.result == kOk ? 0 : 1) << c.settings;
    EXPECT_EQ(ctx.values.size(), c.result == kOk ? 1u : 0u) << c.settings;
  }
}

TEST(Simulator, ClockOffsetIsReportedAndASynchronisationCorrectsIt) {
  Device d = MakeTestDevice(kTypeSimulator, "SIMCLOCK=-42", {});
  d.DevId = 4242;  // its own: the correction lasts for the process
  FakeContext before;
  Request sync;
  sync.sync = true;
  ASSERT_EQ(Simulator().Run(before, d, sync), kOk);
  // The run that sets the clock still reports the difference it found before the correction.
  EXPECT_EQ(before.clock_difference, -42);
  FakeContext after;
  // The same device with SIMCLOCK=-42 still in its settings now reports 0, so the correction
  // outweighs the setting. An empty request is enough to have the clock read.
  ASSERT_EQ(Simulator().Run(after, d, Request{}), kOk);
  EXPECT_EQ(after.clock_difference, 0);
}

TEST(Simulator, StoredValuesReachBackOnlyToItsDepth) {
  Device d = MakeTestDevice(kTypeSimulator, "SIMDEPTH=1", {Param(13, 3, 3600)});
  FakeContext ctx;
  Request r;
  r.stored = {&d.params[0]};
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // Five days are asked for but SIMDEPTH=1 keeps one, so at most 86400 / 3600 = 24 hourly values
  // may come back.
  r.from = now - 5 * 86400;
  r.to = now;
  ASSERT_EQ(Simulator().Run(ctx, d, r), kOk);
  ASSERT_FALSE(ctx.values.empty());
  EXPECT_GE(ctx.values.front().t, now - 86400 - 1);
  EXPECT_LE(ctx.values.size(), 24u);
}

TEST(Simulator, AStopEndsADelayedAnswerAtOnce) {
  Device d = MakeTestDevice(kTypeSimulator, "SIMDELAY=100000", {Param(11, 1, 0)});
  FakeContext ctx;
  Request r;
  r.current = {&d.params[0]};
  // The stop arrives 100 ms into the run, while the answer is still being delayed.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.stop = true;
  });
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Simulator().Run(ctx, d, r), kErrAborted);
  // The thread refers to ctx and has to be joined before the test ends; a std::thread destroyed
  // while joinable would terminate the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_TRUE(ctx.values.empty());
}

// ---- IEC 62056-21 readout against a scripted line -----------------------------------------------

// Each write is answered by the next scripted text (an empty one: silence).
class ScriptLine : public Channel {
 public:
  // `serial` decides what Serial() says and whether SetSpeed() succeeds, so one script can be
  // played as a serial line or as a TCP one.
  explicit ScriptLine(bool serial) : serial_(serial) {}
  std::deque<std::string> answers;
  std::vector<std::string> writes;
  std::vector<int> speeds;

  size_t writable = SIZE_MAX;  // writes that pass; later ones find the line down

  int Write(std::string_view bytes) override {
    // A refused write is not recorded, so the count stays at `writable` and every later write is
    // refused too.
    if (writes.size() >= writable) return kErrLineDown;
    writes.emplace_back(bytes);
    // One entry is used up per write, even an empty one. When the script has run out, writes still
    // succeed but nothing comes back.
    if (!answers.empty()) {
      pending_ += answers.front();
      answers.pop_front();
    }
    return 1;
  }
  // The timeout is ignored: with nothing pending it returns 0 at once. An answer larger than the
  // buffer is handed over in pieces.
  int Read(char* buffer, size_t size, int) override {
    size_t n = std::min(size, pending_.size());
    pending_.copy(buffer, n);
    pending_.erase(0, n);
    return static_cast<int>(n);
  }
  bool Serial() const override { return serial_; }
  int SetSpeed(int bps) override {
    // The speed is recorded even when the line refuses it, so an empty list proves that the driver
    // never tried.
    speeds.push_back(bps);
    return serial_ ? 1 : 0;
  }
  void FlushInput() override { pending_.clear(); }

 private:
  bool serial_;
  std::string pending_;
};

// Frames the data lines as a meter does: STX, the lines, "!", ETX and the block check character,
// which is computed over everything after STX up to and including ETX.
std::string Readout(const std::string& lines, bool bad_bcc = false) {
  std::string body = lines + "!\r\n" + std::string(1, vcore::iec62056::kEtx);
  // XOR with a value other than 0 always changes the character, so the bad variant can never match
  // by chance.
  char bcc = static_cast<char>(Bcc(body) ^ (bad_bcc ? 0x55 : 0));
  return std::string(1, vcore::iec62056::kStx) + body + bcc;
}

// The 5 is the speed the meter offers: the driver repeats it in its acknowledgement (050) and
// changes to 9600. The backslash and the 2 are two characters of the text, not an escape.
const std::string kIdent = "/VLM5\\2METER\r\n";

TEST(Iec62056Driver, ReadsRegistersAndTheClockAfterTheSpeedChange) {
  testing_support::ZoneGuard tz(testing_support::kZoneMsk);  // UTC+3
  Device d = MakeTestDevice(kTypeIec62056, "ADDR=123 RESP=50", {Param(21, 1, 0), Param(22, 13, 0), Param(23, 19, 0)});
  ScriptLine line(true);
  // The first text answers the sign-on, the second the acknowledgement that asks for the readout.
  line.answers = {kIdent,
                  Readout("1.8.0(00123.456*kWh)\r\nA.32.7(230.4*V)\r\n0.9.1(12:00:00)\r\n0.9.2(24-03-01)\r\n")};
  FakeContext ctx;
  ctx.line = &line;
  Request r;
  r.current = {&d.params[0], &d.params[1], &d.params[2]};
  ASSERT_EQ(Iec62056Readout().Run(ctx, d, r), kOk) << ctx.All();
  ASSERT_EQ(line.writes.size(), 2u);
  EXPECT_EQ(line.writes[0], "/?123!\r\n");
  // The literal is split because a hex escape takes in all hex digits that follow it; "\x06050"
  // would be read as one number too large for a char.
  EXPECT_EQ(line.writes[1], std::string("\x06" "050\r\n"));
  // Exactly one change: after a successful readout the driver does not set the speed again.
  EXPECT_EQ(line.speeds, std::vector<int>{9600});
  ASSERT_EQ(ctx.values.size(), 2u);
  EXPECT_EQ(ctx.values[0].memind, 1);
  EXPECT_DOUBLE_EQ(ctx.values[0].v, 123.456);
  EXPECT_EQ(ctx.values[1].memind, 13);
  EXPECT_DOUBLE_EQ(ctx.values[1].v, 230.4);
  EXPECT_EQ(ctx.Count(kMsgWarning), 1) << ctx.All();  // 14.7 is not in the readout
  // The clock is joined from the time in 0.9.1 and the date in 0.9.2 and read in the local zone.
  // The comparison allows 2 seconds because real time goes on between the driver's reading and
  // this one.
  ASSERT_TRUE(ctx.clock_difference.has_value());
  // 12:00 local on 2024-03-01 is 09:00 UTC.
  EXPECT_NEAR(static_cast<double>(*ctx.clock_difference),
              static_cast<double>(testing_support::Utc(2024, 3, 1, 9) - ctx.Now()), 2);
}

TEST(Iec62056Driver, TcpLinesKeepTheirSpeed) {
  Device d = MakeTestDevice(kTypeIec62056, "RESP=50", {Param(21, 1, 0)});
  ScriptLine line(false);
  line.answers = {kIdent, Readout("1.8.0(7*kWh)\r\n")};
  FakeContext ctx;
  ctx.line = &line;
  Request r;
  r.current = {&d.params[0]};
  ASSERT_EQ(Iec62056Readout().Run(ctx, d, r), kOk) << ctx.All();
  // The meter offers 9600 here too, but on a line that is not serial the driver must not even ask
  // for the change.
  EXPECT_TRUE(line.speeds.empty());
  ASSERT_EQ(ctx.values.size(), 1u);
  EXPECT_EQ(ctx.values[0].v, 7);
}

TEST(Iec62056Driver, FailuresAreRetriedFromTheSignOnThenReported) {
  // When the driver gives up, the last failure is the error and only the earlier ones are
  // warnings: three attempts make two warnings and one error. A null error_text marks a case that
  // ends with a value.
  struct Case {
    const char* name;
    std::deque<std::string> answers;
    int result;
    int warnings;
    int signons;
    const char* error_text;
  } cases[] = {
      {"bad BCC once", {kIdent, Readout("1.8.0(1)\r\n", true), kIdent, Readout("1.8.0(1)\r\n")}, kOk, 1, 2, nullptr},
      {"bad BCC always",
       {kIdent, Readout("1.8.0(1)\r\n", true), kIdent, Readout("1.8.0(1)\r\n", true), kIdent,
        Readout("1.8.0(1)\r\n", true)},
       kErrChecksum, 2, 3, "bad block check character (attempt 3 of 3)"},
      {"silent", {"", "", ""}, kErrNoAnswer, 2, 3, "no answer within 50 ms (attempt 3 of 3)"},
      {"silent once", {"", kIdent, Readout("1.8.0(1)\r\n")}, kOk, 1, 2, nullptr},
      {"no mode C", {"/VLMA\\2X\r\n", "/VLMA\\2X\r\n", "/VLMA\\2X\r\n"}, kErrAnswer, 2, 3, "does not offer mode C"},
      {"readout cut short", {kIdent, "\x02" "1.8.0(1)\r\n", kIdent, "\x02" "1.8", kIdent, "\x02"}, kErrNoAnswer, 2, 3,
       "the answer stopped after"},
  };
  for (const Case& c : cases) {
    Device d = MakeTestDevice(kTypeIec62056, "RESP=50 RETRY=3", {Param(21, 1, 0)});
    ScriptLine line(true);
    // Copied because the line uses its script up, while the case's own list is looked at again
    // below.
    line.answers = c.answers;
    FakeContext ctx;
    ctx.line = &line;
    Request r;
    r.current = {&d.params[0]};
    EXPECT_EQ(Iec62056Readout().Run(ctx, d, r), c.result) << c.name << "\n" << ctx.All();
    EXPECT_EQ(ctx.Count(kMsgWarning), c.warnings) << c.name << "\n" << ctx.All();
    int signons = 0;
    // Without ADDR the sign-on carries no address, so each new attempt shows up as exactly this
    // text.
    for (const std::string& w : line.writes) signons += w == "/?!\r\n";
    EXPECT_EQ(signons, c.signons) << c.name;
    if (c.error_text != nullptr) {
      ASSERT_EQ(ctx.Count(kMsgError), 1) << c.name;
      std::string last_error;
      for (const auto& m : ctx.messages)
        if (m.first == kMsgError) last_error = m.second;
      EXPECT_NE(last_error.find(c.error_text), std::string::npos) << c.name << ": " << last_error;
      EXPECT_TRUE(ctx.values.empty()) << c.name;
    } else {
      EXPECT_EQ(ctx.values.size(), 1u) << c.name;
    }
    // After a failed attempt the line returns to its first speed for the next sign-on.
    if (c.signons > 1 && c.answers.front() == kIdent) {
      EXPECT_EQ(line.speeds[1], 0) << c.name;
    }
  }
}

TEST(Iec62056Driver, StoredValuesComeFromTheBillingResets) {
  testing_support::ZoneGuard tz(testing_support::kZoneMsk);  // UTC+3
  Device d = MakeTestDevice(kTypeIec62056, "RESP=50", {Param(31, 1, 2), Param(32, 2, 2)});
  ScriptLine line(false);
  // The suffix ties a value to its reset: 1.8.0*01 and 1.8.1*01 both take the time in 0.1.0*01,
  // 1.8.0*02 the one in 0.1.0*02. The plain 1.8.0 is the present reading and is not delivered as a
  // stored value.
  line.answers = {kIdent, Readout("1.8.0(00300.000*kWh)\r\n1.8.0*02(00100.000)\r\n1.8.0*01(00200.000)\r\n"
                                  "0.1.0*01(24-03-01 00:00)\r\n0.1.0*02(24-02-01 00:00)\r\n"
                                  "1.8.1*01(00050.000)\r\n1.8.1*03(00010.000)\r\n")};
  FakeContext ctx;
  ctx.line = &line;
  Request r;
  r.stored = {&d.params[0], &d.params[1]};
  using testing_support::Utc;
  // Resets at local midnight: 21:00 UTC of the day before.
  const auto feb = static_cast<uint32_t>(Utc(2024, 1, 31, 21)), mar = static_cast<uint32_t>(Utc(2024, 2, 29, 21));
  // The range starts exactly on the February reset, and that value is expected, so `from` itself
  // belongs to the range.
  r.from = feb;
  r.to = static_cast<uint32_t>(Utc(2024, 3, 31, 21));
  ASSERT_EQ(Iec62056Readout().Run(ctx, d, r), kOk) << ctx.All();
  ASSERT_EQ(ctx.values.size(), 3u) << ctx.All();
  EXPECT_EQ(ctx.values[0].memind, 1);
  EXPECT_EQ(ctx.values[0].t, feb);
  EXPECT_EQ(ctx.values[0].v, 100);
  EXPECT_EQ(ctx.values[1].t, mar);
  EXPECT_EQ(ctx.values[1].v, 200);
  EXPECT_EQ(ctx.values[2].memind, 2);  // *03 has no reset time: left out
  EXPECT_EQ(ctx.values[2].v, 50);

  r.from = mar;  // the February reset is outside
  FakeContext later;
  // The line is used again with a new script, but a fresh context keeps the first run's three
  // values out of the count.
  later.line = &line;
  line.answers = {kIdent, Readout("1.8.0*02(00100.000)\r\n1.8.0*01(00200.000)\r\n0.1.0*01(24-03-01 00:00)\r\n"
                                  "0.1.0*02(24-02-01 00:00)\r\n")};
  r.stored = {&d.params[0]};
  ASSERT_EQ(Iec62056Readout().Run(later, d, r), kOk);
  ASSERT_EQ(later.values.size(), 1u);
  EXPECT_EQ(later.values[0].v, 200);
}

// Readouts as meters write them, against what the driver reads from them and says about them.
TEST(Iec62056Driver, ReadoutsOfManyMeters) {
  testing_support::ZoneGuard tz(testing_support::kZoneMsk);  // UTC+3
  using testing_support::Utc;
  const auto mar = static_cast<uint32_t>(Utc(2024, 2, 29, 21));  // 2024-03-01 00:00 local
  // Each case is one readout and everything that must come of it. `current` holds indexes into the
  // device's parameter list, not MemInds: index 3 is the parameter with MemInd 6, which is read
  // from 2.8.0.
  struct Case {
    const char* name;
    std::string lines;
    std::vector<size_t> current;    // parameters asked for now (below)
    std::vector<Got> values;        // memind (101: the billing values), mark (0: now), value
    std::vector<std::string> said;  // parts of the warnings, in order
  } cases[] = {
      {"several data sets on one line",
       "1.8.0(00001.5*kWh)1.8.1(2*kWh)1.8.2(3*kWh)\r\n2.8.0(4)(24-03-01 00:00)1.8.0*01(7)\r\n0.1.0*01(24-03-01 00:00)\r\n",
       {0, 1, 2, 3},
       {{1, 0, 1.5}, {2, 0, 2}, {3, 0, 3}, {6, 0, 4}, {101, mar, 7}}, {}},
      {"reset YY-MM-DD hh:mm", "1.8.0*01(7)\r\n0.1.0*01(24-03-01 00:00)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset YYMMDDhhmm", "1.8.0*01(7)\r\n0.1.0*01(2403010000)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset YYMMDDhhmmss", "1.8.0*01(7)\r\n0.1.0*01(240301000000)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset with seconds", "1.8.0*01(7)\r\n0.1.0*01(24-03-01 00:00:00)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset YYYY-MM-DD hh:mm", "1.8.0*01(7)\r\n0.1.0*01(2024-03-01 00:00)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset DD.MM.YY hh:mm", "1.8.0*01(7)\r\n0.1.0*01(01.03.24 00:00)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset date only", "1.8.0*01(7)\r\n0.1.0*01(240301)\r\n", {}, {{101, mar, 7}}, {}},
      {"reset in another form",
       "1.8.0*01(7)\r\n0.1.0*01(03/01/24 00:00)\r\n",
       {},
       {},
       {"parameter 1 'p1': 1.8.0*01 left out: the reset time 0.1.0*01(03/01/24 00:00) is no date and time"}},
      {"reset on no day of the calendar",
       "1.8.0*01(7)\r\n0.1.0*01(23-02-29 00:00)\r\n",
       {},
       {},
       {"1.8.0*01 left out: the reset time 0.1.0*01(23-02-29 00:00) is no date and time"}},
      {"reset missing", "1.8.0*03(7)\r\n", {}, {}, {"1.8.0*03 left out: no reset time 0.1.0*03 in the readout"}},
      {"malformed current value", "1.8.0(12,5*kWh)\r\n", {0}, {}, {"parameter 1 'p1': 1.8.0(12,5*kWh) is malformed: no number"}},
      {"malformed billing value",
       "1.8.0*01(--)\r\n0.1.0*01(24-03-01 00:00)\r\n",
       {},
       {},
       {"1.8.0*01(--) is malformed: no number"}},
      {"register missing", "1.8.1(1)\r\n", {0, 1}, {{2, 0, 1}}, {"parameter 1 'p1': 1.8.0 is not in the readout"}},
  };
  for (const Case& c : cases) {
    // Current values of 1.8.0, 1.8.1, 1.8.2 and 2.8.0 as the case asks, the billing values of 1.8.0.
    Device d = MakeTestDevice(kTypeIec62056, "RESP=50",
                              {Param(1, 1, 0), Param(2, 2, 0), Param(3, 3, 0), Param(6, 6, 0), Param(101, 1, 2)});
    ScriptLine line(false);
    line.answers = {kIdent, Readout(c.lines)};
    FakeContext ctx;
    ctx.line = &line;
    Request r;
    for (size_t i : c.current) r.current.push_back(&d.params[i]);
    // The billing values are asked for in every case, so a case that expects none also checks that
    // none is made up.
    r.stored = {&d.params[4]};
    // One day on either side of the reset, so a date read wrongly by a day or more would mostly
    // drop out or carry another mark and fail the case.
    r.from = mar - 86400;
    r.to = mar + 86400;
    // A value that is missing or malformed does not fail the run: the result stays kOk, the value
    // is left out and a warning names it.
    ASSERT_EQ(Iec62056Readout().Run(ctx, d, r), kOk) << c.name << "\n" << ctx.All();
    std::vector<Got> got = ctx.values;
    // Current and billing values of 1.8.0 both arrive with MemInd 1, so the mark tells them apart:
    // those at the reset become 101. The others carry the time of the run, which no table can
    // hold, and are set to 0.
    for (Got& g : got) {
      if (g.t == mar) g.memind = 101;
      else g.t = 0;
    }
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(got.size(), c.values.size()) << c.name << "\n" << ctx.All();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].memind, c.values[i].memind) << c.name << " #" << i;
      EXPECT_EQ(got[i].t, c.values[i].t) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(got[i].v, c.values[i].v) << c.name << " #" << i;
    }
    std::vector<std::string> warnings;
    for (const auto& m : ctx.messages)
      if (m.first == kMsgWarning) warnings.push_back(m.second);
    // The number must match as well, so a warning nobody expected fails the case; the loop then
    // needs only a part of each text.
    ASSERT_EQ(warnings.size(), c.said.size()) << c.name << "\n" << ctx.All();
    for (size_t i = 0; i < warnings.size(); ++i)
      EXPECT_NE(warnings[i].find(c.said[i]), std::string::npos) << c.name << ": " << warnings[i];
  }
}

// A meter that sends an identification far too long and then hangs up: every attempt says why
// it failed.
TEST(Iec62056Driver, EveryFailedAttemptSaysWhy) {
  Device d = MakeTestDevice(kTypeIec62056, "RESP=50 RETRY=3", {Param(21, 1, 0)});
  ScriptLine line(false);
  // 207 characters with the line end, and the only answer there is.
  line.answers = {"/VLM5" + std::string(200, 'X') + "\r\n"};
  // Attempt 1 gets the overlong identification and ends in a warning. The sign-on of attempt 2 is
  // refused, which ends the run with an error although RETRY allows a third.
  line.writable = 1;  // the sign-on; then the line is down
  FakeContext ctx;
  ctx.line = &line;
  Request r;
  r.current = {&d.params[0]};
  EXPECT_EQ(Iec62056Readout().Run(ctx, d, r), kErrLineDown) << ctx.All();
  ASSERT_EQ(ctx.Count(kMsgWarning) + ctx.Count(kMsgError), 2) << ctx.All();
  for (const auto& m : ctx.messages) {
    if (m.first != kMsgWarning && m.first != kMsgError) continue;
    // An empty reason would leave nothing between the colon and the bracket with the attempt
    // count.
    EXPECT_EQ(m.second.find(":  ("), std::string::npos) << m.second;
  }
  EXPECT_NE(ctx.All().find("readout: an answer longer than"), std::string::npos) << ctx.All();
  EXPECT_NE(ctx.All().find("readout: cannot send to the meter: the line went down (attempt 2 of 3)"),
            std::string::npos)
      << ctx.All();
}

std::string Ack() { return std::string(1, vcore::iec62056::kAck); }

TEST(Iec62056Driver, TheClockIsSetInProgrammingModeWithoutShowingThePassword) {
  Device d = MakeTestDevice(kTypeIec62056, "RESP=50 PASS=s3cret", {});
  ScriptLine line(true);
  // The first two answers serve the readout. Then comes a second sign-on, the meter's password
  // request P0, and one ACK each for the password, the date and the time. The closing B0, the
  // eighth write, gets no answer, and the run still succeeds.
  line.answers = {kIdent, Readout("0.9.1(00:00:00)\r\n"), kIdent,
                  vcore::iec62056::CommandMessage("P0", "(12345678)"), Ack(), Ack(), Ack()};
  FakeContext ctx;
  ctx.line = &line;
  Request r;
  r.sync = true;
  ASSERT_EQ(Iec62056Readout().Run(ctx, d, r), kOk) << ctx.All();
  ASSERT_EQ(line.writes.size(), 8u);
  EXPECT_EQ(line.writes[3], std::string("\x06" "051\r\n"));  // programming mode
  EXPECT_EQ(line.writes[4], vcore::iec62056::CommandMessage("P1", "(s3cret)"));
  // Only the first 10 bytes are fixed (SOH, W1, STX and "0.9.2("); the date that follows depends
  // on when the test runs. The date is written before the time.
  EXPECT_EQ(line.writes[5].substr(0, 10), "\x01W1\x02" "0.9.2(");
  EXPECT_EQ(line.writes[6].substr(0, 10), "\x01W1\x02" "0.9.1(");
  EXPECT_EQ(line.writes[7], vcore::iec62056::CommandMessage("B0", ""));
  EXPECT_EQ(ctx.All().find("s3cret"), std::string::npos) << ctx.All();
  // Shows that the command really was logged with its password masked; without this, the check
  // above would also pass if nothing had been logged.
  EXPECT_NE(ctx.All().find("P1<STX>(***)"), std::string::npos);
}

TEST(Iec62056Driver, ARefusedPasswordIsNotTriedAgain) {
  Device d = MakeTestDevice(kTypeIec62056, "RESP=50 PASS=wrong RETRY=3", {});
  ScriptLine line(false);
  // The NAK answers the password command, the fifth write.
  line.answers = {kIdent, Readout("F.F(0)\r\n"), kIdent, vcore::iec62056::CommandMessage("P0", "(1)"),
                  std::string(1, vcore::iec62056::kNak)};
  FakeContext ctx;
  ctx.line = &line;
  Request r;
  r.sync = true;
  EXPECT_EQ(Iec62056Readout().Run(ctx, d, r), kErrClock) << ctx.All();
  // No further write follows the refusal, neither another sign-on nor a B0, even though RETRY=3
  // would leave attempts.
  EXPECT_EQ(line.writes.size(), 5u);
  EXPECT_NE(ctx.All().find("refused (NAK)"), std::string::npos) << ctx.All();
}

TEST(Iec62056Driver, WithoutALineItFailsAtOnce) {
  Device d = MakeTestDevice(kTypeIec62056, "", {});
  // ctx.line stays null, and the driver has to notice that before it uses the line.
  FakeContext ctx;
  EXPECT_EQ(Iec62056Readout().Run(ctx, d, Request{}), kErrLineOpen);
}

TEST(Drivers, AreChosenByTheDeviceType) {
  // Compares addresses: the lookup has to return the very object that Simulator() refers to, not a
  // copy. An unknown type gives null, so callers have to check.
  EXPECT_EQ(DriverForType(kTypeSimulator), &Simulator());
  EXPECT_EQ(DriverForType(kTypeIec62056), &Iec62056Readout());
  EXPECT_EQ(DriverForType(7), nullptr);
  EXPECT_FALSE(Simulator().NeedsLine());
  EXPECT_TRUE(Iec62056Readout().NeedsLine());
}

TEST(Drivers, SettingsLaterTextsWin) {
  Settings s;
  EXPECT_TRUE(s.Add("RESP=100 ADDR=1"));
  // Keys are matched without regard to case, so this replaces RESP and leaves ADDR from the first
  // text in place.
  EXPECT_TRUE(s.Add("resp=250"));
  EXPECT_FALSE(s.Add("broken"));
  EXPECT_EQ(s.Int("RESP", 0, 0, 1000), 250);
  EXPECT_EQ(s.Int("Resp", 0, 0, 200), 200);  // held within the range
  EXPECT_EQ(s.Text("addr"), "1");
  EXPECT_EQ(s.Int("ADDR", 5, 0, 9), 1);
  EXPECT_EQ(s.Int("MISSING", 5, 0, 9), 5);
  s.Add("X=abc");
  // The key is there but its text is no number, so the default 5 is returned, just as for a
  // missing key.
  EXPECT_EQ(s.Int("X", 5, 0, 9), 5);
}

}  // namespace
