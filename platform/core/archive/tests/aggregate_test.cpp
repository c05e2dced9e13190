// The arithmetic of the aggregate functions on a fixed series with a gap and a row without a
// value; the database side is tested with the archive.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/archive/archive.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using vcore::archive::ComputeAggregate;
using vcore::archive::Sample;

// Values 2, 0, 5, 0, 3 at 1000, 1100, 1400, 1700, 1900 of [1000, 2000); no value at 1500. The
// gap 1100..1400 is held by the 0 before it.
const std::vector<Sample> kSeries = {{1000, 2, true}, {1100, 0, true}, {1400, 5, true},
                                     {1500, 0, false}, {1700, 0, true}, {1900, 3, true}};

// The row at 1500 has no value, so the 5 from 1400 is held over it until 1700. That gives 100 +
// 300 + 100 = 500 nonzero seconds for FN_TM1. FN_CNT skips the row (5) and FN_POINT_CNT counts it
// (6).
TEST(Aggregate, EachFunctionOverASeriesWithAGap) {
  struct Case {
    int function;
    uint32_t time;
    double value;
  } cases[] = {
      {FN_MIN, 1100, 0},        {FN_MAX, 1400, 5},        {FN_AVG, 1000, 2},
      {FN_INTG, 1000, 2000.0 / 3600},  // 2*100 + 0*300 + 5*300 + 0*200 + 3*100 value-seconds
      {FN_AVGTM, 1000, 2},      {FN_FIRST, 1000, 2},      {FN_LAST, 1900, 3},
      {FN_SUM, 1000, 10},       {FN_CNT, 1000, 5},        {FN_CNT0, 1000, 2},
      {FN_CNT1, 1000, 3},       {FN_TM0, 1000, 500},      {FN_TM1, 1000, 500},
      {FN_DIF, 1900, 1},        {FN_TM_FIRST, 1000, 1000}, {FN_TM_LAST, 1900, 1900},
      {FN_POINT_CNT, 1000, 6},  {FN_ROUND, 1000, 10},     {FN_PROJ, 2000, 3 + 100.0 / 900},
      {FN_SHARP, 1400, 5},  // the first of the two changes of size 5
  };
  for (const auto& c : cases) {
    auto r = ComputeAggregate(c.function, 1000, 2000, kSeries, nullptr);
    EXPECT_EQ(r.result, 1) << c.function;
    // The time depends on the function: the first mark of the extreme for FN_MIN (1100, not 1700),
    // the interval start for sums and counts, its end for FN_PROJ.
    EXPECT_EQ(r.time, c.time) << c.function;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.function;
  }
}

TEST(Aggregate, WithoutValuesOnlyCountsAnswer) {
  const std::vector<Sample> none;
  const std::vector<Sample> only_null = {{1500, 0, false}};
  for (int f = FN_MIN; f <= FN_SHARP; ++f) {
    // Zero is a real answer for a count, so these four report result 1 where the others have
    // nothing to compute from.
    bool count = f == FN_CNT || f == FN_CNT0 || f == FN_CNT1 || f == FN_POINT_CNT;
    auto r = ComputeAggregate(f, 1000, 2000, none, nullptr);
    EXPECT_EQ(r.result, count ? 1 : 0) << f;
    if (count) {
      EXPECT_EQ(r.value, 0) << f;
    }
    EXPECT_EQ(ComputeAggregate(f, 1000, 2000, only_null, nullptr).result, count ? 1 : 0) << f;
  }
  // The row exists although it holds no value.
  EXPECT_EQ(ComputeAggregate(FN_POINT_CNT, 1000, 2000, only_null, nullptr).value, 1);
}

TEST(Aggregate, OneValueAndTheValueAtAPoint) {
  const std::vector<Sample> one = {{1500, 4, true}};
  EXPECT_EQ(ComputeAggregate(FN_SHARP, 1000, 2000, one, nullptr).result, 0) << "no change without two values";
  // The one value is both first and last: 4 - 4 = 0, at its own mark.
  auto dif = ComputeAggregate(FN_DIF, 1000, 2000, one, nullptr);
  EXPECT_EQ(dif.value, 0);
  EXPECT_EQ(dif.time, 1500u);
  // One value gives no slope, so it is carried unchanged to the interval end.
  auto proj = ComputeAggregate(FN_PROJ, 1000, 2000, one, nullptr);
  EXPECT_EQ(proj.value, 4);
  EXPECT_EQ(proj.time, 2000u);
  // 4 * 500 value-seconds over the 500 held seconds; dividing by the whole 1000 would give 2.
  EXPECT_DOUBLE_EQ(ComputeAggregate(FN_AVGTM, 1000, 2000, one, nullptr).value, 4) << "held 1500..2000 only";
  EXPECT_DOUBLE_EQ(ComputeAggregate(FN_INTG, 1000, 2000, one, nullptr).value, 4 * 500 / 3600.0);

  // The sample in force before the interval begins; FN_VALUE answers with it and its own mark, not
  // with the 2 stored at 1000.
  Sample held{900, 7, true};
  auto v = ComputeAggregate(FN_VALUE, 1000, 2000, kSeries, &held);
  EXPECT_EQ(v.result, 1);
  EXPECT_EQ(v.time, 900u);
  EXPECT_EQ(v.value, 7);
  EXPECT_EQ(ComputeAggregate(FN_VALUE, 1000, 2000, kSeries, nullptr).result, 0);
  // Halves round away from zero on both sides; rounding to even would give 2 and -2.
  EXPECT_DOUBLE_EQ(ComputeAggregate(FN_ROUND, 0, 10, std::vector<Sample>{{1, 2.5, true}}, nullptr).value, 3);
  EXPECT_DOUBLE_EQ(ComputeAggregate(FN_ROUND, 0, 10, std::vector<Sample>{{1, -2.5, true}}, nullptr).value, -3);
}

TEST(Aggregate, FunctionNumbers) {
  for (int f : {0, 7, 13, 19, 32}) EXPECT_TRUE(vcore::archive::IsAggregateFunction(f)) << f;
  for (int f : {-1, 20, 31, 33, 1000}) EXPECT_FALSE(vcore::archive::IsAggregateFunction(f)) << f;
  // An unknown number gives the same result 0 as an interval without values, so only
  // IsAggregateFunction tells the two apart.
  EXPECT_EQ(ComputeAggregate(20, 1000, 2000, kSeries, nullptr).result, 0);
}

}  // namespace
