// The parameter editor's state: its number and period texts, the storage depth, rounding and
// carry codes, and the checks before a save, as tables; then the loading of stored rows on both
// engines.
#include <gtest/gtest.h>

#include <functional>

#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "shell/params/param_state.h"

namespace stavlin::params {
namespace {

// Checks how the editor's state is translated to and from its texts and column codes, and what
// CheckParameter refuses. The table tests build a ParamState by hand and need no database. The
// ParamLoad cases put codes into TB_Objects and expect LoadParameter to decode them, so the two
// halves describe the same encodings from opposite ends.
TEST(ParamState, NumberTextsAreNormalisedAndRead) {
  struct Case {
    const char* text;
    const char* normalised;
    bool number;
  } cases[] = {
      {"", "0", true},         {"  1,5 ", "1.5", true}, {"1,5,6", "1.5,6", false}, {"-2.25", "-2.25", true},
      {"1e3", "1e3", true},    {"abc", "abc", false},   {"1.5.6", "1.5.6", false}, {"inf", "inf", false},
      {"'; DROP", "'; DROP", false},
  };
  for (const Case& c : cases) {
    // Normalising trims, turns the first comma into a dot and makes an empty text "0", but it
    // rejects nothing. NumberOf decides afterwards: "1,5,6" becomes "1.5,6" and is refused there,
    // as is "inf".
    QString n = NormaliseNumber(QString::fromUtf8(c.text));
    EXPECT_EQ(n, QString::fromUtf8(c.normalised)) << c.text;
    EXPECT_EQ(NumberOf(n).has_value(), c.number) << c.text;
  }
}

TEST(ParamState, PeriodTextsBothWays) {
  EXPECT_EQ(PeriodText(0), QStringLiteral("непериодическое"));
  EXPECT_EQ(PeriodText(3), QStringLiteral("КВАРТАЛ"));
  EXPECT_EQ(PeriodText(3600), QStringLiteral("3600"));
  EXPECT_EQ(PeriodOf(QStringLiteral("РАСЧ.МЕСЦ")), 7);
  EXPECT_EQ(PeriodOf(QStringLiteral(" 1800 ")), 1800);
  // A code typed as digits is accepted as well as its name, so "2" is read as period code 2 and
  // not refused.
  EXPECT_EQ(PeriodOf(QStringLiteral("2")), 2);
  EXPECT_FALSE(PeriodOf(QStringLiteral("час")));
  // An empty text is an error and is not taken for the non-periodic 0.
  EXPECT_FALSE(PeriodOf(QString()));
}

TEST(ParamState, StorageDepthDefaults) {
  struct Case {
    int period, time1, time2, shown1, shown2;
  } cases[] = {
      {1, 0, 0, 500, 1000}, {0, 0, 0, 50, 100}, {1, 1, 0, 2, 4},    {1, 10, 30, 10, 30},
      {1, 100, 50, 100, 101}, {1, 100, 98, 100, 98}, {1800, 0, 20, 500, 501},
  };
  for (const Case& c : cases) {
    // Both start at 0, a depth that no case expects, so an output left unset is noticed.
    int a = 0, b = 0;
    // A zero first depth becomes 500, or 50 for a non-periodic parameter, and 1 is raised to 2. A
    // zero second depth becomes twice the first. One that is too small becomes the first plus one,
    // measured against the replaced value: 0 and 20 give 500 and 501. The pair 100 and 98 is
    // nevertheless kept.
    StorageDepth(c.period, c.time1, c.time2, &a, &b);
    EXPECT_EQ(a, c.shown1) << c.period << " " << c.time1 << " " << c.time2;
    EXPECT_EQ(b, c.shown2) << c.period << " " << c.time1 << " " << c.time2;
  }
}

TEST(ParamState, RoundingCarryAndStorageCodes) {
  ParamState s;
  s.round = true;
  s.decimals = -2;
  s.carry = true;
  s.carry_period = 3;
  // The code is the number of decimals plus 10, so -2 gives 8; 0 is left to mean no rounding.
  EXPECT_EQ(DcPointOf(s), 8);
  // Carry contributes 1 and the carry period 4 for each step: 1 + 3 * 4 = 13. Rounding down adds
  // 2, which makes the 15 below.
  EXPECT_EQ(EnCarryOf(s), 13);
  s.round_down = true;
  EXPECT_EQ(EnCarryOf(s), 15);
  s.round = false;
  EXPECT_EQ(DcPointOf(s), 0);
  s.store = false;
  s.correct_mark = true;
  // Two bits: 1 for not storing and 2 for the correction mark. Disabling the box drops the 2 and
  // leaves 1.
  EXPECT_EQ(DisableTrendOf(s), 3);
  s.correct_mark_enabled = false;  // a disabled box is not written
  EXPECT_EQ(DisableTrendOf(s), 1);
  // The second argument is a power of ten: -3 * 10^4 = -30000.
  EXPECT_EQ(CounterText(-3, 4), QStringLiteral("Счётчик -30000"));
}

TEST(ParamState, SelectorTimeTexts) {
  EXPECT_EQ(MarkOf(QStringLiteral("0")), 0u);
  // An empty start is mark 0, a valid result, and differs from the empty optional returned for a
  // text that is no time.
  EXPECT_EQ(MarkOf(QString()), 0u);
  std::optional<uint32_t> m = MarkOf(QStringLiteral("01.03.2014 10:30"));
  ASSERT_TRUE(m);
  EXPECT_EQ(MarkText(*m), QStringLiteral("01.03.2014 10:30"));
  EXPECT_EQ(MarkOf(QStringLiteral("01.03.2014")), MarkOf(QStringLiteral("01.03.2014 00:00")));
  // The calendar is checked too: 31 February is refused, not rolled over into March.
  EXPECT_FALSE(MarkOf(QStringLiteral("31.02.2014 10:30")));
  EXPECT_FALSE(MarkOf(QStringLiteral("завтра")));
  EXPECT_EQ(MarkText(0), QStringLiteral("--"));
}

TEST(ParamState, ChecksInTheirOrder) {
  // A state that passes every check. Each case spoils a fresh copy, so a message can be traced to
  // that case's change alone.
  auto primary = [] {
    ParamState s;
    s.name = QStringLiteral("Ток");
    s.dev_id = 1;
    s.mem_ind = QStringLiteral("12");
    s.period = QStringLiteral("СУТКИ");
    return s;
  };
  struct Case {
    const char* what;
    // Some cases spoil two fields to fix the order: the name is reported before the device, the
    // device before the period, and the period before the multiplier.
    std::function<void(ParamState&)> change;
    const char* message;  // nullptr: saves
  } cases[] = {
      {"valid", [](ParamState&) {}, nullptr},
      {"blank name", [](ParamState& s) { s.name = QStringLiteral("  "); s.dev_id = 0; },
       "Введите название параметра!"},
      {"no device", [](ParamState& s) { s.dev_id = 0; s.period = QStringLiteral("x"); },
       "         Укажите название устройства,\n\rкоторому принадлежит данная физическая величина!"},
      {"no address", [](ParamState& s) { s.mem_ind = QStringLiteral(" "); }, "Введите адрес в карте памяти устройства!"},
      {"bad address", [](ParamState& s) { s.mem_ind = QStringLiteral("12a"); },
       "Не верный адрес в карте памяти устройства "},
      {"computed needs no device", [](ParamState& s) { s.calc = kManual; s.dev_id = 0; s.mem_ind.clear(); }, nullptr},
      {"bad period", [](ParamState& s) { s.period = QStringLiteral("час"); s.koeff = QStringLiteral("x"); },
       "Не верно указан период тарификации"},
      {"typed period", [](ParamState& s) { s.period = QStringLiteral("3600"); }, nullptr},
      {"bad multiplier", [](ParamState& s) { s.koeff = QStringLiteral("1.2.3"); }, "Не верный дополнительный коэффициент"},
      {"comma multiplier", [](ParamState& s) { s.koeff = QStringLiteral("2,5"); }, nullptr},
      {"empty multiplier", [](ParamState& s) { s.koeff.clear(); }, nullptr},
      {"preprocessor without @1", [](ParamState& s) { s.calc = kPreprocessor; s.base2 = 5; },
       "Определите базовую величину"},
      {"aggregation without @1", [](ParamState& s) { s.calc = kAggregation; }, "Введите формулу для вычисления"},
      {"aggregation with @1", [](ParamState& s) { s.calc = kAggregation; s.base1 = 11; }, nullptr},
      {"limit not a number", [](ParamState& s) { s.max1 = QStringLiteral("1'; DELETE FROM TB_Depend"); },
       "Не верное число \"1'; DELETE FROM TB_Depend\""},
      {"unit gone from its table", [](ParamState& s) { s.dim_id = -1; }, "Не выбрано значение одного из списков"},
      {"selector start that is no time",
       [](ParamState& s) { s.calc = kSelector; s.elements = {{10, QStringLiteral("0")}, {11, QStringLiteral("32.01.2014")}}; },
       "Не верно указано время \"32.01.2014\""},
  };
  for (const Case& c : cases) {
    ParamState s = primary();
    c.change(s);
    std::optional<QString> m = CheckParameter(s);
    if (c.message == nullptr) {
      EXPECT_FALSE(m) << c.what << ": " << m.value_or(QString()).toStdString();
    } else {
      // "<passes>" stands in when no message came back, so a check that let the state through
      // shows up clearly in the failure.
      EXPECT_EQ(m.value_or(QStringLiteral("<passes>")), QString::fromUtf8(c.message)) << c.what;
    }
  }
}

// Each Load opens its own component after the test's SQL has run, so it reads the rows as just
// changed, and an exception from LoadParameter leaves nothing open for the next call.
class ParamLoad : public vgui::testkit::ComponentsDbTest {
 protected:
  ParamState Load(int id) {
    vgui::TVolmora cnf;
    cnf.Open(QStringLiteral("VolmoraCNF"));
    return LoadParameter(cnf, id);
  }
};
VOLMORA_ON_BOTH_ENGINES(ParamLoad);

TEST_P(ParamLoad, StoredRowsAsTheEditorShowsThem) {
  // The codes decode as 8 - 10 = -2 decimals and 13 = 1 + 3 * 4, carry with period 3 and no
  // rounding down. DisableTrend 2 sets the correction mark while storing stays on, and the zero
  // depths of a daily parameter show as 500 and 1000.
  Exec(cnf_, "UPDATE TB_Objects SET Time1=0, Time2=0, DcPoint=8, EnCarry=13, Koeff=2.5, Max1=1.25, DisableTrend=2, "
             "TarifId=1, ShortName='А+', DimId=1 WHERE ObjId=11");
  // Here 14 means 4 decimals and 3 = 1 + 2 means carry with rounding down; the depth of 1 is
  // raised to 2.
  Exec(cnf_, "UPDATE TB_Objects SET Time1=1, DcPoint=14, EnCarry=3, Period=3600 WHERE ObjId=10");
  // EnCarry 7 has the carry bit and a carry period, but DcPoint 0 means no rounding, and loading
  // then drops both.
  Exec(cnf_, "UPDATE TB_Objects SET Time1=0, DcPoint=0, EnCarry=7 WHERE ObjId=32");
  ParamState daily = Load(11);
  EXPECT_EQ(daily.name, QStringLiteral("А+ сутки"));
  EXPECT_EQ(daily.short_name, QStringLiteral("А+"));
  EXPECT_EQ(daily.dim_id, 1);
  EXPECT_EQ(daily.dev_id, 1);
  EXPECT_EQ(daily.mem_ind, QStringLiteral("11"));
  EXPECT_EQ(daily.period, QStringLiteral("СУТКИ"));
  EXPECT_EQ(daily.time1, 500);
  EXPECT_EQ(daily.time2, 1000);
  EXPECT_TRUE(daily.round);
  EXPECT_EQ(daily.decimals, -2);
  EXPECT_TRUE(daily.carry);
  EXPECT_FALSE(daily.round_down);
  EXPECT_EQ(daily.carry_period, 3);
  EXPECT_EQ(CarryPeriodTexts()[daily.carry_period], QStringLiteral("КВАРТАЛ"));
  EXPECT_EQ(daily.koeff, QStringLiteral("2.5"));
  EXPECT_EQ(daily.max1, QStringLiteral("1.25"));
  EXPECT_TRUE(daily.store);
  EXPECT_TRUE(daily.correct_mark);
  ParamState half = Load(10);
  EXPECT_EQ(half.period, QStringLiteral("3600"));
  EXPECT_EQ(half.time1, 2);
  EXPECT_EQ(half.decimals, 4);
  EXPECT_TRUE(half.round_down);
  ParamState current = Load(32);
  EXPECT_EQ(current.time1, 50);
  EXPECT_FALSE(current.round);
  EXPECT_FALSE(current.carry);  // cleared with the rounding
  EXPECT_EQ(current.carry_period, 0);
  // A missing row is reported by an exception, so a caller cannot mistake it for an empty
  // parameter.
  EXPECT_THROW(Load(999), vgui::DbError);
}

TEST_P(ParamLoad, ComputedKindsReadTheirSources) {
  Exec(cnf_, "UPDATE TB_Objects SET Calc=1, Formula='FORMULA:=@1*@2+100' WHERE ObjId=20");
  // Only the second variable is added; the first, base 10, is already among the dependencies of
  // row 20.
  Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(20, 2, 11, 0)");
  ParamState pre = Load(20);
  // The stored text is split at ":=" into the function name and its formula.
  EXPECT_EQ(pre.function, QStringLiteral("FORMULA"));
  EXPECT_EQ(pre.formula, QStringLiteral("@1*@2+100"));
  EXPECT_EQ(pre.base1, 10);
  EXPECT_EQ(pre.base2, 11);
  Exec(cnf_, "UPDATE TB_Objects SET Calc=3, Formula='+12-34' WHERE ObjId=20");
  ParamState group = Load(20);
  // The elements come from Formula with their signs: TB_Depend still lists 10 and 11 at this
  // point, and neither appears.
  ASSERT_EQ(group.elements.size(), 2u);
  EXPECT_EQ(group.elements[0].id, 12);
  EXPECT_EQ(group.elements[1].id, -34);
  Exec(cnf_, "UPDATE TB_Objects SET Calc=2, CalcId=10, Formula='SUM' WHERE ObjId=20");
  ParamState aggregation = Load(20);
  EXPECT_EQ(aggregation.base1, 10);
  EXPECT_EQ(aggregation.function, QStringLiteral("SUM"));
}

}  // namespace
}  // namespace stavlin::params
