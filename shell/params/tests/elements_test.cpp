// The element lists: group formulas both ways, the captions of rows, the period check of a picked
// parameter, a selector's stored elements, and the start times offered for a day.
#include <gtest/gtest.h>

#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "platform/core/volmora.h"
#include "shell/params/elements.h"

namespace stavlin::params {
namespace {

// Covers the element-list helpers in two layers: the plain tests call pure functions on literal
// tables, and the ElementRows cases read rows of a configuration database on each engine. An
// element is an id whose sign says whether the group adds or subtracts it, and parsing, composing,
// picking and captioning have to agree on that sign. Selector elements carry a start time as text
// instead, read from TB_Depend.
TEST(GroupFormula, ReadsSignedElements) {
  struct Case {
    const char* formula;
    std::vector<int> elements;
  } cases[] = {
      {"+12-34", {12, -34}}, {"+7--8", {7, -8}},  {"-5", {-5}},           {"", {0}},
      {"12+34", {12, 34}},   {"+1 + 2", {1, 2}},  {"+12-34:=junk", {12, -34}}, {"-", {0}},
      {"+3-", {3, 0}},       {"+99999999999", {0x7FFFFFFF}},
  };
  // The table fixes the lenient parts of the parser: a missing first sign means plus, "--" counts
  // as one minus, a sign without digits gives element 0, text from ":=" on is ignored, and an id
  // too large for an int stops at 0x7FFFFFFF.
  for (const Case& c : cases) EXPECT_EQ(ParseGroupFormula(QString::fromUtf8(c.formula)), c.elements) << c.formula;
}

TEST(GroupFormula, WritesSignsAndIds) {
  EXPECT_EQ(ComposeGroupFormula({{12, {}}, {-34, {}}}), QStringLiteral("+12-34"));
  EXPECT_EQ(ComposeGroupFormula({{5, {}}}), QStringLiteral("+5"));
  EXPECT_EQ(ComposeGroupFormula({{0, {}}}), QStringLiteral("+0"));
  std::vector<Element> back;
  // Parsing and composing need not give the same text back: "+7--8" becomes {7, -8}, which is
  // written as "+7-8".
  for (int e : ParseGroupFormula(QStringLiteral("+7--8"))) back.push_back({e, {}});
  EXPECT_EQ(ComposeGroupFormula(back), QStringLiteral("+7-8"));
}

TEST(SelectorTimes, OneDayOfPeriodStarts) {
  // TZ is MSK-3 for this program: every day has 24 hours.
  vcommon::SYSTEMTIME t{};
  t.wYear = 2014;
  t.wMonth = 3;
  t.wDay = 30;
  t.wHour = 13;
  t.wMinute = 17;
  uint32_t mark = SystemTime2Second(&t);
  // Taking 13 h 17 min off the mark reaches midnight only because the day has no clock change
  // before that time.
  uint32_t midnight = mark - (13 * 3600 + 17 * 60);
  std::vector<uint32_t> half = SelectorTimes(mark, TimeListStep(1800, 0));
  ASSERT_EQ(half.size(), 48u);
  EXPECT_EQ(half.front(), midnight);
  // 86400 / 1800 gives 48 starts, so the last one is 47 steps after midnight, at 23:30.
  EXPECT_EQ(half.back(), midnight + 47 * 1800);
  EXPECT_EQ(SelectorTimes(mark, TimeListStep(1, 0)), std::vector<uint32_t>{midnight});
  EXPECT_EQ(SelectorTimes(mark, 3600).size(), 24u);
  EXPECT_EQ(SelectorTimes(mark, 2).size(), 1u);  // a month: the day's own start only
}

TEST(SelectorTimes, StepOfANonPeriodicParameterComesFromThePeriodList) {
  struct Case {
    int period, list_index, step;
  } cases[] = {{1800, 1, 1800}, {0, 1, 1}, {0, 6, 6}, {0, 7, 7}, {0, 0, 1800}, {0, -1, 1800}, {2, 5, 2}};
  // A non-zero period wins over the list, as {2, 5, 2} shows. With period 0 the list index itself
  // is the step, and index 0 or -1 (nothing selected) falls back to 1800.
  for (const Case& c : cases) EXPECT_EQ(TimeListStep(c.period, c.list_index), c.step) << c.period << " " << c.list_index;
}

TEST(PickedElement, KeepsItsSign) {
  EXPECT_EQ(TakePicked(-5, 11), -11);
  EXPECT_EQ(TakePicked(5, 11), 11);
  EXPECT_EQ(TakePicked(0, 11), 11);
  EXPECT_EQ(TakePicked(-5, 0), 0);  // the picker closed without a choice: the element is empty
}

class ElementRows : public vgui::testkit::ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the database is opened.
    if (IsSkipped() || HasFatalFailure()) return;
    cnf.Open(QStringLiteral("VolmoraCNF"));
  }
  vgui::TVolmora cnf;
};
VOLMORA_ON_BOTH_ENGINES(ElementRows);

TEST_P(ElementRows, CaptionsNameTheDevice) {
  EXPECT_EQ(ElementCaption(cnf, -10, false), QStringLiteral("-10  [Счётчик 1] А+ 30 мин"));
  EXPECT_EQ(ElementCaption(cnf, 10, false), QStringLiteral("+10  [Счётчик 1] А+ 30 мин"));
  EXPECT_EQ(ElementCaption(cnf, 10, true), QStringLiteral("10  [Счётчик 1] А+ 30 мин"));
  EXPECT_EQ(ElementCaption(cnf, 20, false), QStringLiteral("+20  Сумма"));          // no device
  EXPECT_EQ(ElementCaption(cnf, 21, false), QStringLiteral("+21  Потерянный"));     // its device is gone
  EXPECT_EQ(ElementCaption(cnf, 777, false), QStringLiteral("+777  Неизвестный элемент"));
}

TEST_P(ElementRows, APickedParameterMustHaveTheEditedPeriod) {
  EXPECT_EQ(CheckPicked(cnf, 10, 1).value_or(QString()),
            QStringLiteral("Период параметра \"А+ 30 мин\" не совпадает с заданным"));
  EXPECT_FALSE(CheckPicked(cnf, 11, 1));
  EXPECT_FALSE(CheckPicked(cnf, 10, 1800));
  EXPECT_FALSE(CheckPicked(cnf, 0, 1));    // no choice
  EXPECT_FALSE(CheckPicked(cnf, 777, 1));  // no row: taken as it is
}

TEST_P(ElementRows, ASelectorsElementsInTheOrderOfTheirStarts) {
  // The later start gets the lower VarNumb, so the expected order can only come from DT.
  Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(32, 1, 11, 1396000000)");
  Exec(cnf_, "INSERT INTO TB_Depend(ObjId, VarNumb, BaseId, DT) VALUES(32, 2, 10, 0)");
  std::vector<Element> e = LoadSelectorElements(cnf, 32);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].id, 10);
  EXPECT_EQ(e[0].time, QStringLiteral("0"));
  EXPECT_EQ(e[1].id, 11);
  EXPECT_EQ(e[1].time, QStringLiteral("28.03.2014 12:46"));
  EXPECT_EQ(MarkOf(e[1].time), 1396000000u - 40);  // the text holds minutes
}

}  // namespace
}  // namespace stavlin::params
