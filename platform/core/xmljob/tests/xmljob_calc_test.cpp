// Computed parameters and the storage rules: formulas and the rules' arithmetic on their own, then
// recalculations on both engines (over the days on which the clock changes), the rules applied
// by the import, and the messages a limit crossing sends to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "platform/core/archive/calc_formula.h"
#include "platform/core/archive/storage_rules.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/tests/xmljob_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace vcommon;

namespace {

using dbtest::HostMessages;
using dbtest::JobRun;
using dbtest::XmlJobTest;
using Lines = std::vector<std::string>;
using testing_support::Utc;

TEST(Formula, ReadsArithmeticOverTwoBases) {
  // The cases fix precedence, unary signs after an operator and grouping from the left: 10 - 3 - 1
  // is 6, not 10 - (3 - 1) = 8. A number may start with its point or have an exponent: .5 + 12.5
  // is 13.
  struct Case {
    const char* text;
    double a1, a2, want;
  } cases[] = {
      {"@1*@2+100", 2, 3, 106},      {"@1 - @2 - 1", 10, 3, 6},  {"-(@1+@2)/2", 1, 3, -2},
      {"2*-@1", 4, 0, -8},           {"@1/@2", 1, 0, NAN},       {"((((@1))))", 7, 0, 7},
      {".5+1.25e1", 0, 0, 13},       {"@2", 0, 9, 9},            {"+@1", 3, 0, 3},
  };
  for (const Case& c : cases) {
    vcore::calc::Formula f;
    std::string error;
    ASSERT_TRUE(f.Parse(c.text, &error)) << c.text << ": " << error;
    double v = f.Eval(c.a1, c.a2);
    // NAN in the table stands for any result that is not finite. Division by zero is no parse
    // error: 1/0 evaluates to infinity, and the caller has to check the value.
    if (std::isnan(c.want)) {
      EXPECT_FALSE(std::isfinite(v)) << c.text;
    } else {
      EXPECT_DOUBLE_EQ(v, c.want) << c.text;
    }
  }
  vcore::calc::Formula uses;
  std::string error;
  // Only the bases that occur in the text count as used, so a formula over @1 alone does not need
  // a second source.
  ASSERT_TRUE(uses.Parse("@1*3", &error));
  EXPECT_TRUE(uses.Uses(1));
  EXPECT_FALSE(uses.Uses(2));
}

TEST(Formula, RefusesWhatItCannotRead) {
  // Only @1 and @2 exist, and "@12" is not read as @1 followed by 2. Two operands need an operator
  // between them, and a number beyond the range of a double is refused. Each refusal must also
  // leave an error text.
  const char* bad[] = {"", "@3", "@12", "@1 +", "(@1", "@1)", "1 2", "x", "@1 ** 2", "1e999"};
  for (const char* text : bad) {
    vcore::calc::Formula f;
    std::string error;
    EXPECT_FALSE(f.Parse(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  vcore::calc::Formula f;
  std::string error;
  // Nesting has a bound: 200 brackets are refused while 60 still parse, so the refusal is of the
  // depth and not of brackets as such.
  EXPECT_FALSE(f.Parse(std::string(200, '(') + "1" + std::string(200, ')'), &error));
  EXPECT_FALSE(f.Parse(std::string(1001, '1'), &error));
  EXPECT_TRUE(f.Parse(std::string(60, '(') + "1" + std::string(60, ')'), &error)) << error;
}

TEST(Formula, NamesAndGroupings) {
  // A function is found by name in either case, with or without the FN_ prefix and with blanks
  // around it, or by its number as text. An unknown name gives -1.
  EXPECT_EQ(vcore::calc::AggregateCode("fn_sum"), FN_SUM);
  EXPECT_EQ(vcore::calc::AggregateCode(" VALUE "), FN_VALUE);
  EXPECT_EQ(vcore::calc::AggregateCode("13"), FN_DIF);
  EXPECT_EQ(vcore::calc::AggregateCode("sum2"), -1);
  EXPECT_EQ(vcore::calc::PreprocessorCode("diff"), 2);
  std::string name, text;
  // The part before ":=" names the preprocessor and the rest is its text, both without the blanks
  // around them.
  vcore::calc::SplitPreprocessor("FORMULA := @1*2 ", &name, &text);
  EXPECT_EQ(name, "FORMULA");
  EXPECT_EQ(text, "@1*2");
  std::vector<vcore::calc::Element> e;
  // An element without a sign counts as added, as 7 does here after a blank. A sign without a
  // number, an empty text and anything but numbers are refused.
  ASSERT_TRUE(vcore::calc::ParseGrouping("+12-34 7", &e));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].sign, -1);
  EXPECT_EQ(e[1].id, 34u);
  EXPECT_EQ(e[2].sign, 1);
  EXPECT_FALSE(vcore::calc::ParseGrouping("+12-", &e));
  EXPECT_FALSE(vcore::calc::ParseGrouping("", &e));
  EXPECT_FALSE(vcore::calc::ParseGrouping("+a", &e));
}

TEST(StorageRules, RoundingCarriesAndRoundsDown) {
  vcore::rules::Parameter p;
  // A dc_point of 0 turns rounding off; otherwise the number of decimals is dc_point - 10, so 12
  // gives two, 10 whole numbers and 8 hundreds. An en_carry of 1 passes the remainder on to the
  // next value, 2 rounds down.
  struct Case {
    int dc_point, en_carry;
    std::vector<double> in, out;
  } cases[] = {
      {0, 0, {1.234}, {1.234}},
      {12, 0, {1.234, 1.235, -1.235}, {1.23, 1.24, -1.24}},
      {8, 0, {149, 151}, {100, 200}},                     // -2 decimals: hundreds
      {10, 1, {0.4, 0.4, 0.4, 0.4}, {0, 1, 0, 1}},        // the remainders add up: 1.6 gives 2
      {10, 2, {1.9, -0.1}, {1, -1}},                      // down to the smaller number
      {12, 1, {0.294, 0.294, 0.294}, {0.29, 0.3, 0.29}},  // sum 0.882 -> 0.88
  };
  for (const Case& c : cases) {
    p.dc_point = c.dc_point;
    p.en_carry = c.en_carry;
    // One remainder runs through all values of a case and starts from 0 for the next. With four
    // times 0.4: 0.4 gives 0 and leaves 0.4, 0.8 gives 1 and leaves -0.2, 0.2 gives 0 and leaves
    // 0.2, 0.6 gives 1.
    double carry = 0;
    std::vector<double> got;
    for (double v : c.in) got.push_back(vcore::rules::Round(p, v, &carry));
    ASSERT_EQ(got.size(), c.out.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.out[i], 1e-12) << c.dc_point << "/" << i;
  }
  // The two low bits of en_carry are the way of rounding, the bits above them the period over
  // which remainders are carried. Here 1 | (3 << 2) = 13 holds way 1 and period 3.
  p.en_carry = 1 | (3 << 2);
  EXPECT_EQ(vcore::rules::CarryPeriod(p), 3);
  p.en_carry = 1;
  EXPECT_EQ(vcore::rules::CarryPeriod(p), 7) << "index 0 is the accounting month";
  // Without rounding there are no remainders, hence no period, whatever en_carry says.
  p.dc_point = 0;
  EXPECT_EQ(vcore::rules::CarryPeriod(p), 0);
}

TEST(StorageRules, LimitsCountersAndTheMultiplier) {
  vcore::rules::Parameter p;
  EXPECT_FALSE(vcore::rules::HasLimits(p)) << "four zeros are no limits";
  EXPECT_EQ(vcore::rules::LimitClass(p, 1e9), 0);
  p.max2 = 100;
  p.max1 = 50;
  p.min1 = 0;
  p.min2 = -10;
  // The sign of the class is the side, 1 the warning and 2 the alarm. A value equal to a limit has
  // not crossed it: 100 is still a warning and 50 still normal.
  const std::pair<double, int> classes[] = {{101, 2}, {100, 1}, {51, 1}, {50, 0}, {0, 0}, {-1, -1}, {-11, -2}};
  for (auto [v, cls] : classes) EXPECT_EQ(vcore::rules::LimitClass(p, v), cls) << v;
  // A pair of limits is off only when both are 0. With max1 at 50, min1 = 0 was a real limit
  // above; now 60 would be over a max1 of 0 if the pair still counted.
  p.max1 = p.min1 = 0;  // only the alarm pair
  EXPECT_EQ(vcore::rules::LimitClass(p, 60), 0);

  EXPECT_EQ(vcore::rules::Multiplier(p), 1) << "Koeff 1";
  p.koeff = 0;
  EXPECT_EQ(vcore::rules::Multiplier(p), 1) << "an empty multiplier field is saved as 0";
  p.koeff = 2.5;
  EXPECT_EQ(vcore::rules::Multiplier(p), 2.5);

  // A counter of four digits starts again after 9999, and HiCount 2 stands for the two rounds
  // already made, that is 20000.
  p.type = 6;
  p.count_lim = 4;  // 0000..9999
  p.hi_count = 2;
  struct Case {
    double reading;
    std::optional<double> previous;
    double want;
  } cases[] = {
      {15, std::nullopt, 20015},  // the first reading gets HiCount
      {15, 20010, 20015},
      {3, 29990, 30003},          // round the counter went
      {9999, 20010, 29999},
      {45678, 20010, 45678},      // already has its overflow digits
      {-5, 20010, -5},
  };
  // With a previous value the result keeps its upper digits and gains a round if it would fall
  // below it: 3 after 29990 would be 20003, so it becomes 30003. A reading of 10000 or more, or a
  // negative one, stays as it is.
  for (const Case& c : cases) EXPECT_EQ(vcore::rules::ExtendCounter(p, c.reading, c.previous), c.want) << c.reading;
  p.count_lim = 0;
  EXPECT_EQ(vcore::rules::ExtendCounter(p, 15, std::nullopt), 15) << "no digits: no counter";
}

// Tests define computed parameters with Computed and Depend, store source values with Write,
// recalculate with Refresh and compare what Trend reads back. A line of Trend is the time, the
// value and the attribute.
class Recalc : public XmlJobTest {
 protected:
  // A computed parameter of device 1.
  void Computed(uint32_t id, int calc, const std::string& formula, int period, uint32_t calc_id = 0) {
    // MemInd repeats the id, which keeps it apart from the other parameters of the device.
    // Aggregates and links name their single source in calc_id, the other kinds through Depend; 0
    // is stored as NULL. The formula goes into the SQL text as it is, so it must hold no single
    // quote.
    Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, Formula, Period, DevId, MemInd, CalcId) VALUES(" + std::to_string(id) + ", 'c" + std::to_string(id) + "', 1, " + std::to_string(calc) +
                   ", '" + formula + "', " + std::to_string(period) + ", 1, " + std::to_string(id) + ", " +
                   (calc_id ? std::to_string(calc_id) : "NULL") + ")");
  }
  void Depend(uint32_t id, int var, uint32_t base, uint32_t dt = 0) {
    // For a formula var is the number after the @. For a selector dt is the time from which this
    // base supplies the values.
    Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(" + std::to_string(id) + ", " +
                   std::to_string(var) + ", " + std::to_string(base) + ", " + std::to_string(dt) + ")");
  }
  // Action 6 for the parameters of device 1 named by memind, over [from, to].
  JobRun Refresh(const std::vector<int>& memind, uint32_t from, uint32_t to) {
    // The query names the sources, not the computed parameters: whatever depends on them, directly
    // or through others, is recalculated.
    char f[kXmlTimeTextSize], t[kXmlTimeTextSize];
    FormatXmlTime(from, f, sizeof f);
    FormatXmlTime(to, t, sizeof t);
    return Run(kXmlRecalculate, QueryDoc({{"SN-1", memind}}, std::string(" from=\"") + f + "\" to=\"" + t + "\""));
  }
};
VOLMORA_ON_BOTH_ENGINES(Recalc);

TEST_P(Recalc, ADailySumOverTheDaysTheClockChanges) {
  testing_support::ZoneGuard zone(testing_support::kZoneCet);
  // Half-hour values of 1 from the Saturday before the spring change to the Monday after the
  // autumn one; one half hour of the Saturday is missing.
  Computed(40, 2, "SUM", 1, 11);
  Computed(41, 2, "CNT", 1, 11);
  // Here ReduceSecond gives the local midnight of the day, moved on by its last argument in days.
  const uint32_t spring = ReduceSecond(static_cast<uint32_t>(Utc(2024, 3, 30, 12)), 1, 0);
  const uint32_t autumn = ReduceSecond(static_cast<uint32_t>(Utc(2024, 10, 26, 12)), 1, 0);
  std::vector<std::tuple<uint32_t, double, int32_t>> values;
  for (uint32_t start : {spring, autumn}) {
    // The end is found through the calendar: three days are 71 hours in spring and 73 in autumn,
    // so adding 3 * 86400 seconds would miss the midnight.
    for (uint32_t t = start; t < ReduceSecond(start, 1, 3); t += 1800) {
      if (t != spring + 3600) values.emplace_back(t, 1, 1);
    }
  }
  Write(11, values);
  JobRun run = Refresh({1}, spring, ReduceSecond(spring, 1, 3) - 1);
  ASSERT_EQ(run.code, 1) << run.output;
  // The range begins two hours into the first day and ends a minute into the third. Days are still
  // summed whole: the first gives 48, where only its values from 02:00 on would give 44.
  run = Refresh({1}, autumn + 7200, ReduceSecond(autumn, 1, 2) + 60);
  ASSERT_EQ(run.code, 1) << run.output;
  auto day = [&](uint32_t start, int n) { return std::to_string(ReduceSecond(start, 1, n)); };
  EXPECT_EQ(Trend(data_, 40, 0, 0xFFFFFFFF),
            (Lines{day(spring, 0) + " 47 18",  // a half hour short: incomplete
                   day(spring, 1) + " 46 2",   // 23 hours
                   day(spring, 2) + " 48 2",   //
                   day(autumn, 0) + " 48 2",   //
                   day(autumn, 1) + " 50 2",   // 25 hours
                   day(autumn, 2) + " 48 2"}));
  // The end of Trend's range is exclusive, so the third day is not listed. The count agrees with
  // the sum because every value is 1.
  EXPECT_EQ(Trend(data_, 41, ReduceSecond(autumn, 1, 1), ReduceSecond(autumn, 1, 2)), Lines{day(autumn, 1) + " 50 2"});
  // One value again (the trend viewer's single refresh): its whole day.
  Exec(data_, "UPDATE Trend SET Val=3 WHERE ObjId=11 AND DT=" + std::to_string(ReduceSecond(autumn, 1, 1) + 3600));
  // The range covers a single half-hour. Its value went from 1 to 3, so the sum over the whole day
  // goes from 50 to 52.
  EXPECT_EQ(ODBC_Refresh(11, ReduceSecond(autumn, 1, 1) + 3600, ReduceSecond(autumn, 1, 1) + 3601, 0), 2);
  EXPECT_EQ(Trend(data_, 40, ReduceSecond(autumn, 1, 1), ReduceSecond(autumn, 1, 2)), Lines{day(autumn, 1) + " 52 2"});
}

TEST_P(Recalc, EveryKindOfComputationFromItsSources) {
  const uint32_t t0 = dbtest::kJobDay;
  // The attribute 0x11 of the third value has bit 16, the mark of an incomplete value. Every
  // result made from it carries the bit on: 18, 20 or 17 at t0 + 3600.
  Write(11, {{t0, 10, 1}, {t0 + 1800, 20, 1}, {t0 + 3600, 30, 0x11}});
  Write(12, {{t0 + 100, 1, 1}, {t0 + 2000, 2, 1}});
  // 50 preprocessor @1*@2 (periodic: both at the period's start; 12 is not periodic, so only
  // with its held value when 50 is not periodic) -> 51 non-periodic with a formula, 52 a grouping
  // with a missing element, 53 a selector, 54 a link, 55 a substitute, 56 a multiplier and
  // rounding, 57 a value that no longer computes, 58 built on 56.
  Computed(50, 1, "x:=@1+@1*2", 1800);
  Depend(50, 1, 11);
  // The result has values at the times of 11, each multiplied by the last value of 12 up to then.
  // At t0 there is none yet, so no result; at t0 + 1800 it is 20 * 1, at t0 + 3600 it is 30 * 2.
  Computed(51, 1, "FORMULA:=@1*@2", 0);
  Depend(51, 1, 11);
  Depend(51, 2, 12);
  // Parameter 21 has a value only at t0, where 10 - 1 = 9. Later the sum is made of what there is,
  // 20 and 30, and is marked incomplete: 20 is 4 with bit 16.
  Computed(52, 3, "+11-21", 1800);
  Depend(52, 1, 11);
  Depend(52, 2, 21);
  Computed(53, 4, "", 1800);
  Depend(53, 1, 21, 0);
  // From t0 + 1800 on the selector takes 11 instead of 21, which gives 1, then 20 and 30.
  Depend(53, 2, 11, t0 + 1800);
  Computed(54, 6, "", 1800, 11);
  Computed(55, 3, "+11", 1800);
  // Where the source has no value, at t0 + 5400, the result is FillVal with the incomplete mark.
  Exec(cnf_, "UPDATE TB_Objects SET FillF=1, FillVal=-1 WHERE ObjId=55");
  Depend(55, 1, 11);
  Computed(56, 1, "MUL", 1800);
  // The product is multiplied by Koeff and rounded to one decimal: 20 * 20 * 0.333 = 133.2.
  Exec(cnf_, "UPDATE TB_Objects SET Koeff=0.333, DcPoint=11 WHERE ObjId=56");
  Depend(56, 1, 11);
  Depend(56, 2, 11);
  Computed(57, 6, "", 1800, 11);
  // The stored 99 lies in the recalculated range, but 11 has no value at that time, so the old
  // result has to disappear.
  Write(57, {{t0 + 5400, 99, 2}});
  // Parameter 58 reads results of the same run, so it comes out right only if 56 is computed
  // before it.
  Computed(58, 6, "", 1800, 56);
  Write(21, {{t0, 1, 1}});

  JobRun run = Refresh({1}, t0, t0 + 7199);
  ASSERT_EQ(run.code, 1) << run.output;
  auto at = [&](uint32_t dt, const char* rest) { return std::to_string(t0 + dt) + " " + rest; };
  struct Case {
    uint32_t id;
    Lines values;
  } cases[] = {
      {50, {at(0, "30 2"), at(1800, "60 2"), at(3600, "90 18")}},
      {51, {at(1800, "20 2"), at(3600, "60 18")}},  // 12 holds a value from t0 + 100 on
      {52, {at(0, "9 4"), at(1800, "20 20"), at(3600, "30 20")}},
      {53, {at(0, "1 2"), at(1800, "20 2"), at(3600, "30 18")}},
      {54, {at(0, "10 1"), at(1800, "20 1"), at(3600, "30 17")}},
      {55, {at(0, "10 4"), at(1800, "20 4"), at(3600, "30 20"), at(5400, "-1 18")}},
      {56, {at(0, "33.3 2"), at(1800, "133.2 2"), at(3600, "299.7 18")}},
      {57, {at(0, "10 1"), at(1800, "20 1"), at(3600, "30 17")}},
      {58, {at(0, "33.3 2"), at(1800, "133.2 2"), at(3600, "299.7 18")}},
  };
  for (const Case& c : cases) EXPECT_EQ(Trend(data_, c.id, 0, 0xFFFFFFFF), c.values) << c.id;
  // All nine, 50 to 58, are reached from the one source named in the query, 58 only by way of 56.
  EXPECT_NE(run.output.find("пересчитано 9 вычисляемых параметров"), std::string::npos) << run.output;
}

TEST_P(Recalc, DefinitionsThatDoNotComputeAreReportedAndCyclesLeftOut) {
  const uint32_t t0 = dbtest::kJobDay;
  Write(11, {{t0, 10, 1}});
  // This formula parses; the division by zero shows only when it is evaluated, and then it is
  // reported and no value is stored.
  Computed(60, 1, "f:=@1/0", 1800);
  Depend(60, 1, 11);
  Computed(61, 2, "NOPE", 1800, 11);
  // 62 and 63 are links to each other, so neither can be computed before the other.
  Computed(62, 6, "", 1800, 63);
  Computed(63, 6, "", 1800, 62);
  // Without this dependency a recalculation from 11 would never come to the two of them, and the
  // cycle would go unreported.
  Depend(62, 1, 11);  // reaches the cycle from 11
  JobRun run = Refresh({1}, t0, t0 + 1799);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.Said("деление на ноль")) << run.output;
  EXPECT_TRUE(run.Said("Неизвестная функция агрегатирования 'NOPE'")) << run.output;
  EXPECT_TRUE(run.Said("циклическую зависимость")) << run.output;
  EXPECT_TRUE(Trend(data_, 60, 0, 0xFFFFFFFF).empty());
}

TEST_P(Recalc, ImportAppliesTheStorageRulesAndCreatesParameters) {
  // CountLim 3 makes the counter turn at 1000, and HiCount 1 puts 1000 before the first reading:
  // 998 becomes 1998. Then 2 would be 1002, below the last value, and becomes 2002; 5 becomes
  // 2005. A Koeff of 10 would show if it were applied.
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period, CountLim, HiCount, Koeff) "
             "VALUES(13, 'cnt', 6, 0, 1, 3, 0, 3, 1, 10)");
  // Rounded to whole numbers with the remainder carried from value to value: three times 0.4 is
  // stored as 0, 1, 0.
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period, DcPoint, EnCarry) "
             "VALUES(14, 'rnd', 1, 0, 1, 4, 0, 10, 1)");
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period, DisableTrend) "
             "VALUES(15, 'off', 1, 0, 1, 5, 0, 1)");
  // Two parameters of one MemInd (made in the other order): the first by ObjId takes the values.
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(17, 'twin', 1, 0, 1, 6, 0)");
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Name, Type, Calc, DevId, MemInd, Period) VALUES(16, 'first', 1, 0, 1, 6, 0)");
  Exec(cnf_, "INSERT INTO TB_Devices(DevId, Name, SerialNumb, Flags) VALUES(3, 'closed', 'SN-3', 1)");
  // Each parameter comes with a name, period and unit, which matter only where the import has to
  // create it.
  auto p = [](int memind, const std::string& values) {
    return "<par memind=\"" + std::to_string(memind) + "\" name=\"n" + std::to_string(memind) +
           "\" period=\"1800\" unit=\"kW*h\">" + values + "</par>";
  };
  // Device SN-1 gets its four kinds of existing parameters and the unknown MemInd 77. Device SN-3
  // has no parameters and is closed to new ones, so its value has nowhere to go.
  const std::string doc =
      "<volmoraxml><data><select><device serialnumb=\"SN-1\">" +
      p(3, "<p t=\"20240101\" v=\"998\"/><p t=\"20240101T01\" v=\"2\"/><p t=\"20240101T02\" v=\"5\"/>") +
      p(4, "<p t=\"20240101\" v=\"0.4\"/><p t=\"20240101T01\" v=\"0.4\"/><p t=\"20240101T02\" v=\"0.4\"/>") +
      p(5, "<p t=\"20240101\" v=\"7\"/>") + p(6, "<p t=\"20240101\" v=\"9\"/>") + p(77, "<p t=\"20240101\" v=\"7\" a=\"H\"/>") +
      "</device><device serialnumb=\"SN-3\">" + p(1, "<p t=\"20240101\" v=\"1\"/>") +
      "</device></select></data></volmoraxml>";
  // One value without a parameter makes the job's code 0, yet the rest of the document is stored,
  // as the checks below show.
  JobRun run = Run(kXmlImportData, doc);
  EXPECT_EQ(run.code, 0) << "the closed device's value found no parameter\n" << run.output;
  const uint32_t t0 = dbtest::kJobDay;
  // The counter gets its overflow digits (HiCount 1, then round at 1000), no multiplier: a
  // document holds values in the parameter's units.
  EXPECT_EQ(Trend(data_, 13, 0, 0xFFFFFFFF),
            (Lines{std::to_string(t0) + " 1998 0", std::to_string(t0 + 3600) + " 2002 0",
                   std::to_string(t0 + 7200) + " 2005 0"}));
  EXPECT_EQ(Trend(data_, 14, 0, 0xFFFFFFFF),
            (Lines{std::to_string(t0) + " 0 0", std::to_string(t0 + 3600) + " 1 0",
                   std::to_string(t0 + 7200) + " 0 0"}));
  EXPECT_TRUE(Trend(data_, 15, 0, 0xFFFFFFFF).empty()) << "DisableTrend bit 0";
  EXPECT_EQ(Trend(data_, 16, 0, 0xFFFFFFFF), Lines{std::to_string(t0) + " 9 0"});
  EXPECT_TRUE(Trend(data_, 17, 0, 0xFFFFFFFF).empty());
  EXPECT_TRUE(run.Said("не хранятся по настройке 1")) << run.output;
  // A new parameter for the open device, with the document's name, period and unit.
  auto created = Query(cnf_, "SELECT ObjId, Name, Type, Calc, Period, DimId FROM TB_Objects WHERE DevId=1 AND MemInd=77");
  // The import chooses the ObjId itself, so it is read back here and used below to find the
  // values.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0][1], "n77");
  EXPECT_EQ((std::vector<std::string>{created[0][2], created[0][3], created[0][4], created[0][5]}),
            (std::vector<std::string>{"1", "0", "1800", "1"}));
  // The letter H in the document is stored as attribute 3; the values without a letter above are
  // stored with 0.
  EXPECT_EQ(Trend(data_, std::stoul(created[0][0]), 0, 0xFFFFFFFF), Lines{std::to_string(t0) + " 7 3"});
  EXPECT_TRUE(run.Said("новые параметры устройству не создаются")) << run.output;
  EXPECT_EQ(Query(cnf_, "SELECT count(*) FROM TB_Objects WHERE DevId=3")[0][0], "0");
}

TEST_P(Recalc, ALimitCrossingPostsTheReactionToTheHost) {
  // The reactions are for the warning, the alarm and the return to normal. AlrId comes back as GRP
  // in the message, and bit 1 of RFlags as PRN=1.
  Exec(cnf_, "INSERT INTO TB_Reactions(ReactId, Name, RFlags, AlrId, EvType) VALUES(1, 'Внимание', 1, 5, 1)");
  Exec(cnf_, "INSERT INTO TB_Reactions(ReactId, Name, RFlags, AlrId, EvType) VALUES(2, 'Авария', 18, 7, 2)");
  Exec(cnf_, "INSERT INTO TB_Reactions(ReactId, Name, RFlags, AlrId, EvType) VALUES(3, 'Норма', 0, 1, 0)");
  // The name holds quotes and an equals sign on purpose. In the message they turn into apostrophes
  // and a colon, so that the name can neither end its quoted field nor look like a key.
  Exec(cnf_, "UPDATE TB_Objects SET Name='Ввод \"1\" ACTION2HOST=1', Max2=100, Max1=50, Min1=0, Min2=-10, "
             "EnableReact=1, ReactWarn=1, ReactAlrm=2, ReactNorm=3 WHERE ObjId=12");
  // Empties the queue, so that the checks below see only messages of this test.
  HostMessages();
  const uint32_t t0 = dbtest::kJobDay;
  Write(12, {{t0, 10, 1}});  // the newest value: normal
  auto doc = [](const std::vector<std::pair<uint32_t, double>>& values) {
    std::string d = "<volmoraxml><data><select><device serialnumb=\"SN-1\"><par memind=\"2\">";
    char t[kXmlTimeTextSize];
    for (auto [mark, v] : values) {
      FormatXmlTime(mark, t, sizeof t);
      d += "<p t=\"" + std::string(t) + "\" v=\"" + std::to_string(v) + "\"/>";
    }
    return d + "</par></device></select></data></volmoraxml>";
  };
  // History before the newest value does not react.
  ASSERT_EQ(Run(kXmlImportData, doc({{t0 - 600, 500}, {t0 - 300, -50}})).code, 1);
  EXPECT_EQ(HostMessages(), Lines{});
  // A message goes out when the class changes, not for every value outside: 20 stays normal, 60
  // warns, 55 is still a warning, 120 is an alarm and 0 is normal again. Five values give three
  // messages.
  ASSERT_EQ(Run(kXmlImportData, doc({{t0 + 60, 20}, {t0 + 120, 60}, {t0 + 180, 55}, {t0 + 240, 120}, {t0 + 300, 0}}))
                .code,
            1);
  Lines got = HostMessages();
  ASSERT_EQ(got.size(), 3u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], "TM=" + std::to_string(t0 + 120) +
                        " GRP=5 PRN=1 SOUR=\"Ввод '1' ACTION2HOST:1\" TXT=\"Внимание: Ввод '1' ACTION2HOST:1 = 60 (выше "
                        "предупредительной границы)\"");
  EXPECT_EQ(got[1], "TM=" + std::to_string(t0 + 240) +
                        " GRP=7 PRN=0 SOUR=\"Ввод '1' ACTION2HOST:1\" TXT=\"Авария: Ввод '1' ACTION2HOST:1 = 120 (выше "
                        "аварийной границы)\"");
  EXPECT_NE(got[2].find("GRP=1 PRN=0"), std::string::npos);
  EXPECT_NE(got[2].find("(в норме)"), std::string::npos) << got[2];
  // RFlags 16: the device's journal; 2: the operator log.
  EXPECT_EQ(Query(data_, "SELECT DevId, DT, Lev, Code FROM DevLogs"),
            (std::vector<dbtest::Row>{{"1", std::to_string(t0 + 240), "2", "2"}}));
  std::string log = testing_support::ReadFile(vcore::OperatorLogPath());
  EXPECT_NE(log.find("Авария: Ввод"), std::string::npos) << log;
  // Without EnableReact nothing reacts.
  Exec(cnf_, "UPDATE TB_Objects SET EnableReact=0 WHERE ObjId=12");
  // The last value was normal, so 500 would be a new alarm crossing if reactions were still on.
  ASSERT_EQ(Run(kXmlImportData, doc({{t0 + 400, 500}})).code, 1);
  EXPECT_EQ(HostMessages(), Lines{});
}

}  // namespace
