// The controlled station's rules that need no peer: the day profile's resolution and scaling,
// the start parameters, the work window, the reconnection pause and the logbook mapping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/volmora.h"
#include "protocols/iec104/day_profile.h"
#include "protocols/iec104/iec_station.h"
#include "protocols/iec104/meter_tables.h"

namespace {

using namespace iec104;

// Calls the station's helper functions directly with fixed inputs and compares the results with
// worked values. The day profile tests cut one fixed instant to the start of its day with
// ReduceSecond and place rows 1800 seconds apart from there, so that row i lands in slot i. The
// other tests set up their own IECinfo or call plain lookups, and no test relies on what another
// one left behind.
TEST(IecDayProfile, ResolutionBaseAndTop) {
  struct Case {
    const char* name;
    std::vector<double> values;  // slots 0.. of the day
    double resolution;
    float base, top;
  };
  // The range divided by 65536 gives a step, and the power of ten above it is the resolution: 1000
  // / 65536 is about 0.0153, hence 0.1 and a top of 0 + 0.1 * 65536 = 6553.6. Without a range,
  // base and top coincide.
  const Case cases[] = {
      {"0 to 1000", {0, 500, 1000}, 0.1, 0, 6553.6f},
      {"0 to 100000", {0, 100000}, 10, 0, 655360},
      {"one value", {42.5}, 0, 42.5f, 42.5f},
      {"equal values", {7, 7, 7}, 0, 7, 7},
      {"negative to positive", {-50, 50}, 0.01, -50, static_cast<float>(-50 + 655.36)},
  };
  uint32_t day = ReduceSecond(1710000000, 1, 0), next = ReduceSecond(day, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint32_t, double>> rows;
    for (size_t i = 0; i < c.values.size(); ++i) rows.emplace_back(day + 1800 * i, c.values[i]);
    DayProfile p;
    ASSERT_TRUE(BuildDayProfile(day, next, rows, 1.0, &p));
    EXPECT_FLOAT_EQ(p.base, c.base);
    EXPECT_FLOAT_EQ(p.top, c.top);
    EXPECT_EQ(p.count, 48);
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(p.slot[i].status, kSlotPresent);
      // Slots hold whole numbers of resolution steps, so a decoded value may differ from the
      // original by up to the resolution. Without a range the raw number must be 0.
      if (c.resolution > 0) EXPECT_NEAR(p.Value(static_cast<int>(i)), c.values[i], c.resolution);
      else EXPECT_EQ(p.slot[i].value, 0);
    }
    EXPECT_EQ(p.slot[c.values.size()].status, kSlotAbsent);
  }
}

// An exact power of ten moves up to the next one: 0.1 gives 1, not 0.1.
TEST(IecDayProfile, StepsGiveThePowerOfTenAbove) {
  const std::pair<double, double> cases[] = {{0.0153, 0.1}, {0.05, 0.1}, {0.1, 1}, {0.5, 1}, {1, 10}, {5, 10}, {1.53, 10}};
  for (auto [step, r] : cases) EXPECT_DOUBLE_EQ(ResolutionOf(step), r) << step;
}

// The range is chosen so that 6553.56 / 65536 stays just under 0.1: the resolution is then 0.1 and
// the quotient 65535.6.
TEST(IecDayProfile, AValueJustBelowTheTopDoesNotWrap) {
  uint32_t day = ReduceSecond(1710000000, 1, 0), next = ReduceSecond(day, 1, 1);
  // (max - min) / r rounds up to 65536: held at 65535 instead of wrapping to 0.
  std::vector<std::pair<uint32_t, double>> rows = {{day, 0.0}, {day + 1800, 6553.56}};
  DayProfile p;
  ASSERT_TRUE(BuildDayProfile(day, next, rows, 1.0, &p));
  EXPECT_EQ(p.slot[1].value, 65535);
  EXPECT_EQ(p.slot[0].value, 0);
}

TEST(IecDayProfile, ADayWithoutValuesOrOutsideTheSlotsHasNoProfile) {
  uint32_t day = ReduceSecond(1710000000, 1, 0), next = ReduceSecond(day, 1, 1);
  DayProfile p;
  EXPECT_FALSE(BuildDayProfile(day, next, {}, 1.0, &p));
  // One row lies a slot before the day, the other in slot 50 of a day that has 48.
  EXPECT_FALSE(BuildDayProfile(day, next, {{day - 1800, 5.0}, {day + 50 * 1800, 5.0}}, 1.0, &p));
}

TEST(IecStartParameters, KeysAndLimits) {
  struct Case {
    const char* param;
    int result, ust, cwait;
  };
  // UST is held within 1..255, and CWAIT is 200 unless given. A failed parse keeps what it read
  // before the bad key, here UST=3.
  const Case cases[] = {
      {"SERVICE=IEC UST=2", 1, 2, 200},
      {"SERVICE=IEC UST=0 CWAIT=500", 1, 1, 500},
      {"SERVICE=IEC UST=999", 1, 255, 200},
      {"SERVICE=IEC UST=3 BAD=1 CWAIT=7", 0, 3, 200},  // parsing ends at the unknown key
      {"SERVICE=IEC AV=5 AA=9 AI=9 TWAIT=10", 1, 1, 200},
  };
  for (const Case& c : cases) {
    IECinfo s(nullptr);
    EXPECT_EQ(InitIECTask(&s, c.param), c.result) << c.param;
    EXPECT_EQ(s.UST, c.ust) << c.param;
    EXPECT_EQ(s.CWAIT, c.cwait) << c.param;
    // AV and AA keep these values even in the row that passes AV=5 AA=9: the keys are accepted
    // without effect.
    EXPECT_EQ(s.AV, 1);
    EXPECT_EQ(s.AA, 2);
  }
}

// Limits are minutes since midnight, the start included and the end excluded, so 0 to 1440 covers
// the whole day.
TEST(IecWorkWindow, MinutesInsideTheWindow) {
  IECinfo s(nullptr);
  s.work_start = 8 * 60;
  s.work_end = 20 * 60;
  EXPECT_EQ(s.IsWorktime(8 * 60 - 1), 0);
  EXPECT_EQ(s.IsWorktime(8 * 60), 1);
  EXPECT_EQ(s.IsWorktime(20 * 60 - 1), 1);
  EXPECT_EQ(s.IsWorktime(20 * 60), 0);
  s.work_start = 0;
  s.work_end = 1440;
  EXPECT_EQ(s.IsWorktime(0), 1);
  EXPECT_EQ(s.IsWorktime(1439), 1);
}

// The pause is recorded before it is advanced, so the list opens with the starting 20. Doubling
// 160 would give 320, which is held at 300.
TEST(IecReconnection, PauseDoublesUpToTheLongest) {
  std::vector<int> seen;
  int pause = 20;
  for (int i = 0; i < 6; ++i) {
    seen.push_back(pause);
    pause = NextPause(pause, 300);
  }
  EXPECT_EQ(seen, (std::vector<int>{20, 40, 80, 160, 300, 300}));
}

// A device type may have some tables and lack others, so callers must test each pointer. An
// unlisted logbook code maps to 0, whereas device code 0 of type 8 is a real entry and maps to 10.
TEST(IecMeterTables, TablesByTypeAndLogbookCodes) {
  EXPECT_NE(TablesOfType(7).logbook, nullptr);
  EXPECT_EQ(TablesOfType(55).instant, nullptr);
  EXPECT_NE(TablesOfType(55).spontaneous, nullptr);
  EXPECT_EQ(TablesOfType(1).instant, nullptr);
  EXPECT_EQ(TablesOfType(4).instant[11].memind, 0x48C4u);
  EXPECT_EQ(LogbookCode(TablesOfType(7).logbook, 0x1203), 30);
  EXPECT_EQ(LogbookCode(TablesOfType(7).logbook, 0x9999), 0);
  EXPECT_EQ(LogbookCode(TablesOfType(8).logbook, 0), 10);
  EXPECT_EQ(LogbookCode(TablesOfType(8).logbook, 0xC00001), 2);
}

}  // namespace
