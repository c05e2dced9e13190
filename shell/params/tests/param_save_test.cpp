// The parameter editor's save on both engines: what each value kind writes into TB_Objects and
// TB_Depend, texts with quotes stored as typed, a failing save that changes nothing, the core's
// check after a save, and a saved group and preprocessor computed by the core's recalculation.
#include <gtest/gtest.h>

#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "platform/core/volmora.h"
#include "shell/params/elements.h"
#include "shell/params/param_save.h"

namespace stavlin::params {
namespace {

using dbtest::Row;

// Saves edited parameter states to the configuration database and compares the stored columns with
// literals. A test loads a row into a ParamState, changes it and passes it to Save. Depend and
// Object then read the tables with plain SQL through cnf_, so the check does not lean on the
// editor's own loader. The last two tests go further and let the core judge and compute what was
// saved.
class ParamSave : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cnf.Open(QStringLiteral("VolmoraCNF"));
  }
  ParamState Load(int id) { return LoadParameter(cnf, id); }
  void Save(const ParamState& s) {
    std::optional<QString> error = SaveParameter(cnf, s, kNow);
    // ASSERT leaves only this helper, so after a failed save the calling test still runs its
    // remaining checks.
    ASSERT_FALSE(error) << error->toStdString();
  }
  std::vector<Row> Depend(int id) {
    // Ordered by VarNumb so that the result can be compared with a literal list on either engine.
    return Query(cnf_, "SELECT VarNumb, BaseId, DT FROM TB_Depend WHERE ObjId=" + std::to_string(id) +
                           " ORDER BY VarNumb");
  }
  Row Object(int id, const std::string& columns) {
    auto rows = Query(cnf_, "SELECT " + columns + " FROM TB_Objects WHERE ObjId=" + std::to_string(id));
    // A missing row gives an empty Row, so callers that index the result rely on the object being
    // there.
    return rows.empty() ? Row{} : rows[0];
  }
  static constexpr uint32_t kNow = 1400000000;
  vgui::TVolmora cnf;
};
VOLMORA_ON_BOTH_ENGINES(ParamSave);

TEST_P(ParamSave, APrimaryParameterRoundTrips) {
  // CalcId and Formula are given leftovers that a primary parameter does not use; the save has to
  // clear both.
  Exec(cnf_, "UPDATE TB_Objects SET DcPoint=8, EnCarry=13, TarifId=1, Koeff=2.5, CalcId=10, Formula='x' WHERE ObjId=11");
  ParamState s = Load(11);
  // The outer spaces are trimmed by the save, while both kinds of quote must reach the column
  // unchanged.
  s.name = QStringLiteral(" Энергия 'А+' \"сутки\" ");
  s.short_name = QStringLiteral("О'Нил");
  s.max2 = QStringLiteral("1,5");
  s.min2 = QString();
  s.period = QStringLiteral("3600");
  Save(s);
  EXPECT_EQ(Object(11, "Name, ShortName, DcPoint, EnCarry, TarifId, Period, CalcId, Formula, TmModif, Calc, DevId, "
                       "MemInd, Time1, Time2"),
            (Row{"Энергия 'А+' \"сутки\"", "О'Нил", "8", "13", "1" /* the tariff stays */, "3600", "", "", std::to_string(kNow), "0", "1",
                 "11", "500", "1000"}));
  // Real columns are compared as numbers, since their text may differ between the engines.
  EXPECT_DOUBLE_EQ(std::stod(Object(11, "Max2")[0]), 1.5);
  EXPECT_DOUBLE_EQ(std::stod(Object(11, "Koeff")[0]), 2.5);
  EXPECT_TRUE(Depend(11).empty());
  ParamState again = Load(11);
  EXPECT_EQ(again.period, QStringLiteral("3600"));
  again.round = false;
  Save(again);
  EXPECT_EQ(Object(11, "DcPoint, EnCarry"), (Row{"0", "13"}));  // the carry bits stay as the form held them
}

TEST_P(ParamSave, EachKindWritesItsFormulaAndDependencies) {
  struct Case {
    const char* what;
    std::function<void(ParamState&)> set;
    // CalcId takes the base parameter for an aggregation or a link, is left alone for a
    // preprocessor, and is emptied for the other kinds. Manual input moves the loaded CalcId, 77,
    // into Formula, and a selector leaves Formula as it was.
    Row object;                 // CalcId, Formula
    // A group stores ids without their sign here, so -34 becomes 34 and the minus lives only in
    // Formula. A preprocessor writes both variables, with BaseId 0 for an unset second one.
    std::vector<Row> depend;    // VarNumb, BaseId, DT
  } cases[] = {
      {"preprocessor with a formula",
       [](ParamState& s) {
         s.calc = kPreprocessor; s.function = QStringLiteral("FORMULA"); s.formula = QStringLiteral("@1*@2+100");
         s.base1 = 10; s.base2 = 11;
       },
       {"77", "FORMULA:=@1*@2+100"}, {{"1", "10", "0"}, {"2", "11", "0"}}},
      {"preprocessor without a formula",
       [](ParamState& s) { s.calc = kPreprocessor; s.function = QStringLiteral("SUM"); s.base1 = 10; },
       {"77", "SUM"}, {{"1", "10", "0"}, {"2", "0", "0"}}},
      {"aggregation",
       [](ParamState& s) { s.calc = kAggregation; s.function = QStringLiteral("MAX"); s.base1 = 10; },
       {"10", "MAX"}, {{"1", "10", "0"}}},
      {"grouping",
       [](ParamState& s) { s.calc = kGrouping; s.elements = {{12, {}}, {-34, {}}}; },
       {"", "+12-34"}, {{"1", "12", "0"}, {"2", "34", "0"}}},
      {"selector",
       [](ParamState& s) {
         // 28.03.2014 12:30 at UTC+3 is 09:30 UTC, which is the mark 1395999000 expected in DT.
         s.calc = kSelector; s.elements = {{10, QStringLiteral("0")}, {11, QStringLiteral("28.03.2014 12:30")}};
       },
       {"", "old"}, {{"1", "10", "0"}, {"2", "11", "1395999000"}}},
      {"manual input: the CalcId loaded", [](ParamState& s) { s.calc = kManual; }, {"", "77"}, {}},
      {"link", [](ParamState& s) { s.calc = kLink; s.base1 = 11; s.function = QStringLiteral("-"); },
       {"11", "-"}, {{"1", "11", "0"}}},
      {"primary", [](ParamState& s) { s.calc = kPrimary; s.dev_id = 1; s.mem_ind = QStringLiteral("3"); }, {"", ""}, {}},
  };
  for (const Case& c : cases) {
    Exec(cnf_, "UPDATE TB_Objects SET CalcId=77, Formula='old' WHERE ObjId=20");
    Exec(cnf_, "DELETE FROM TB_Depend WHERE ObjId=20");
    // A stale dependency under a number that no case writes: it survives if the save merely
    // updates rows instead of replacing the whole set.
    Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(20, 5, 99, 0)");
    // Loading has to follow the seeding, because the manual case expects the 77 that was just
    // written.
    ParamState s = Load(20);
    c.set(s);
    ASSERT_FALSE(CheckParameter(s)) << c.what;
    Save(s);
    EXPECT_EQ(Object(20, "CalcId, Formula"), c.object) << c.what;
    EXPECT_EQ(Depend(20), c.depend) << c.what;
    EXPECT_EQ(Object(20, "Calc")[0], std::to_string(s.calc)) << c.what;
  }
}

TEST_P(ParamSave, AGroupLoadedWithAMinusIsSavedWithThePlusAfterTheSignChange) {
  // No object 5 exists, so the caption calls it unknown, yet the element can still be changed and
  // saved.
  Exec(cnf_, "UPDATE TB_Objects SET Calc=3, Formula='-5' WHERE ObjId=20");
  ParamState s = Load(20);
  ASSERT_EQ(s.elements.size(), 1u);
  EXPECT_EQ(ElementCaption(cnf, s.elements[0].id, false), QStringLiteral("-5  Неизвестный элемент"));
  s.elements[0].id = -s.elements[0].id;  // "Сменить знак"
  Save(s);
  EXPECT_EQ(Object(20, "Formula")[0], "+5");
  EXPECT_EQ(Depend(20), (std::vector<Row>{{"1", "5", "0"}}));
}

TEST_P(ParamSave, AFailingSaveChangesNothing) {
  ParamState s = Load(20);
  s.calc = kGrouping;
  s.elements = {{11, {}}, {-32, {}}};
  s.name = QStringLiteral("Новое имя");
  std::vector<Row> before = Depend(20);
  // With no dependencies to begin with, the later comparison with `before` could not tell an
  // undone save from one that wrote nothing.
  ASSERT_FALSE(before.empty());
  // The update of the row fails after the dependencies were rewritten: all of it is undone.
  Exec(cnf_, "ALTER TABLE TB_Objects RENAME TO TB_Objects_away");
  std::optional<QString> error = SaveParameter(cnf, s, kNow);
  // The table gets its name back before any assertion, since an ASSERT that returned early would
  // leave it renamed.
  Exec(cnf_, "ALTER TABLE TB_Objects_away RENAME TO TB_Objects");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->isEmpty());
  EXPECT_EQ(Depend(20), before);
  EXPECT_EQ(Object(20, "Name, Calc")[0], "Сумма");
  // A start time that is no date-time stops the save before anything is written.
  s.calc = kSelector;
  s.elements = {{10, QStringLiteral("0")}, {11, QStringLiteral("вчера")}};
  EXPECT_EQ(SaveParameter(cnf, s, kNow).value_or(QString()), QStringLiteral("Не верно указано время \"вчера\""));
  EXPECT_EQ(Depend(20), before);
  // The connection works on afterwards, one statement at a time.
  s.elements = {{10, QStringLiteral("0")}};
  Save(s);
  EXPECT_EQ(Depend(20), (std::vector<Row>{{"1", "10", "0"}}));
  EXPECT_EQ(Object(20, "Name")[0], "Новое имя");
}

TEST_P(ParamSave, TheCoreChecksTheSavedParameter) {
  ParamState s = Load(20);
  s.calc = kGrouping;
  // Object 999 does not exist. The save accepts it all the same, and it is CoreCheck that reports
  // the missing base.
  s.elements = {{11, {}}, {999, {}}};
  Save(s);
  EXPECT_EQ(CoreCheck(20, s.name).value_or(QString()),
            QStringLiteral("!  В Н И М А Н И Е  !\r\nПри проверке Ядром Volmora свойств параметра\r\n\"Сумма\"\r\n"
                           "было выдано сообщение\r\n\"Базовый параметр 999 отсутствует\"\r\nУстраните указанное "
                           "замечание!"));
  s.elements = {{11, {}}};
  Save(s);
  EXPECT_FALSE(CoreCheck(20, s.name));
}

TEST_P(ParamSave, TheCoreComputesWhatTheEditorSaved) {
  // Two daily values of 11 and 12 on one day; the group 20 = 11 - 12, and 33 = @1*@2+100.
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(12, 0, 'Б', 1, 1, 12, 1)");
  Exec(cnf_, "INSERT INTO TB_Objects(ObjId, Parent, Name, Type, DevId, MemInd, Period) VALUES(33, 0, 'Ф', 1, 0, 0, 1)");
  uint32_t day = ReduceSecond(1400000000, 1, 0);
  // A second handle on the archive database, used to read the computed values with plain SQL.
  int data = Open("Volmora");
  vgui::TVolmora archive;
  archive.Open(QStringLiteral("Volmora"));
  ASSERT_TRUE(archive.Add2Trend(11, day, 30.5, QString()));
  ASSERT_TRUE(archive.Add2Trend(12, day, 10, QString()));
  archive.FlushTrend();

  ParamState group = Load(20);
  group.calc = kGrouping;
  // The elements are appended, which relies on row 20 loading with an empty list because it is not
  // yet a group.
  for (int e : ParseGroupFormula(QStringLiteral("+11-12"))) group.elements.push_back({e, {}});
  Save(group);
  ParamState pre = Load(33);
  pre.calc = kPreprocessor;
  pre.function = QStringLiteral("FORMULA");
  pre.formula = QStringLiteral("@1*@2+100");
  pre.base1 = 11;
  pre.base2 = 12;
  Save(pre);
  // Stands after both saves and before the recalculation, so that the core works with the
  // definitions just written.
  RefreshCash(0);

  // Only source 11 is named, and both 20 and 33 must still get values: the recalculation goes from
  // a source to the parameters that depend on it.
  EXPECT_GT(ODBC_Refresh(11, day, day, 0), 0);
  auto value = [&](int id) {
    auto rows = Query(data, "SELECT Val FROM Trend WHERE ObjId=" + std::to_string(id) + " AND DT=" + std::to_string(day));
    return rows.empty() ? std::string("<none>") : rows[0][0];
  };
  // 30.5 - 10 = 20.5 for the group, and 30.5 * 10 + 100 = 405 for the formula.
  EXPECT_DOUBLE_EQ(std::stod(value(20)), 20.5);
  EXPECT_DOUBLE_EQ(std::stod(value(33)), 405);
}

}  // namespace
}  // namespace stavlin::params
