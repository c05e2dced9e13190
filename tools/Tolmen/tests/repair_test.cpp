// The lost-branch run over the fixture configuration, on both engines: each top is found and
// named once (the cycle, the dangling folder with its branch, the dangling parameter, the folder
// that is its own parent; never the deep chain), the answers Yes, No and Cancel, the right it
// needs, one holder per run, nothing else changed, and a repair that fails leaves nothing behind.
#include <gtest/gtest.h>

#include "components/data/kinds.h"
#include "components/tests/support/qstring_print.h"
#include "components/tests/support/scripted_prompter.h"
#include "tools/Tolmen/config_lists.h"
#include "tools/Tolmen/lost_branches.h"
#include "tools/Tolmen/tests/tolmen_fixture.h"

namespace tolmen {
namespace {

using namespace testkit;
using vgui::testkit::ScriptedPrompter;

const char kQuestionTitle[] = "Анализ висящих ветвей";

class TolmenRepair : public TolmenDbTest {
 protected:
  // One run with the answers given; the tops repaired, in order.
  ListPage Run(ScriptedPrompter& prompter, std::vector<QMessageBox::StandardButton> answers,
               std::vector<int>* repaired = nullptr) {
    for (auto a : answers) prompter.AnswerButton(a);
    vgui::TVolmora db;
    ListPage page = LostBranches(db, [&](int top) {
      if (repaired != nullptr) repaired->push_back(top);
    });
    EXPECT_EQ(db.Handle(), 0) << "the run closes the data source";
    return page;
  }
  static std::vector<ScriptedPrompter::Call> Questions(const ScriptedPrompter& p) {
    std::vector<ScriptedPrompter::Call> out;
    for (const auto& c : p.CallsOf(QStringLiteral("ask"))) {
      if (c.title == QString::fromUtf8(kQuestionTitle)) out.push_back(c);
    }
    return out;
  }
  static QString Question(const char* name) {
    return QStringLiteral("Обнаружена висящая ветвь \"%1\"\nКорректировать?").arg(QString::fromUtf8(name));
  }
  // Makes the database refuse an UPDATE of the row `obj_id` (with a trigger of its engine).
  void RefuseUpdateOf(int obj_id) {
    Refuse(cnf_, "tolmen_refuse", "UPDATE", "TB_Objects", "NEW.ObjId=" + std::to_string(obj_id));
  }
  void AcceptUpdates() { Exec(cnf_, Pg() ? "DROP TRIGGER tolmen_refuse ON TB_Objects" : "DROP TRIGGER tolmen_refuse"); }
  // The row of `before` with its Parent replaced.
  static std::string WithParent(const std::string& row, int parent) {
    return std::to_string(parent) + row.substr(row.find('|'));
  }
};
VOLMORA_ON_BOTH_ENGINES(TolmenRepair);

const std::vector<Entry> kTops = {
    {kCycleTop, 2, QStringLiteral("Папка A")},
    {kDanglingTop, 7, QString::fromUtf8(kDanglingName)},
    {kDanglingLeaf, 7, QStringLiteral("Сирота")},
    {kSelfParent, 7, QStringLiteral("Сам себе")},
};

TEST_P(TolmenRepair, YesHangsEveryTopUnderOneHolderAndChangesNothingElse) {
  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  const auto before = Objects();
  std::vector<int> repaired;
  ListPage page = Run(prompter, {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes}, &repaired);
  EXPECT_EQ(page.title, QStringLiteral("Список утерянных ветвей"));
  ASSERT_EQ(page.entries.size(), kTops.size());
  for (size_t i = 0; i < kTops.size(); ++i) {
    EXPECT_EQ(page.entries[i].oid, kTops[i].oid);
    EXPECT_EQ(page.entries[i].did, kTops[i].did);
    EXPECT_EQ(page.entries[i].text, kTops[i].text);
  }
  auto questions = Questions(prompter);
  ASSERT_EQ(questions.size(), 4u);
  EXPECT_EQ(questions[1].text, Question(kDanglingName)) << "quotes and Cyrillic stand as they are";
  EXPECT_EQ(repaired, (std::vector<int>{kCycleTop, kDanglingTop, kDanglingLeaf, kSelfParent}));
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("logon")).size(), 1u) << "the logon is asked once";

  // One holder node at the root; each top below it; every other row as it was.
  const auto holders = IdsNamed(kHolderName);
  ASSERT_EQ(holders.size(), 1u);
  const int holder = holders[0];
  EXPECT_EQ(holder, 137) << "the next free id";
  auto after = Objects();
  EXPECT_EQ(after[holder], "0|*** УТЕРЯННЫЕ ВЕТВИ|tmp|0|0|0|0|0");
  after.erase(holder);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, row] : before) {
    bool top = id == kCycleTop || id == kDanglingTop || id == kDanglingLeaf || id == kSelfParent;
    EXPECT_EQ(after[id], top ? WithParent(row, holder) : row) << id;
  }

  // Run again: nothing is lost, nothing is asked.
  prompter.ClearCalls();
  ListPage again = Run(prompter, {});
  EXPECT_TRUE(again.entries.empty());
  EXPECT_TRUE(Body(again).contains(QStringLiteral("(список пустой)")));
  EXPECT_TRUE(prompter.Calls().empty());
}

TEST_P(TolmenRepair, NoAndCancel) {
  struct Case {
    const char* what;
    std::vector<QMessageBox::StandardButton> answers;
    size_t entries, questions;
  };
  const Case cases[] = {
      {"No to every top: all listed, all asked", {QMessageBox::No, QMessageBox::No, QMessageBox::No, QMessageBox::No}, 4, 4},
      {"Cancel at the first: one entry, nothing more asked", {QMessageBox::Cancel}, 1, 1},
      {"No, then Cancel", {QMessageBox::No, QMessageBox::Cancel}, 2, 2},
  };
  const auto before = Objects();
  for (const Case& c : cases) {
    ScriptedPrompter prompter;
    ListPage page = Run(prompter, c.answers);
    EXPECT_EQ(page.entries.size(), c.entries) << c.what;
    EXPECT_EQ(Questions(prompter).size(), c.questions) << c.what;
    EXPECT_FALSE(Body(page).contains(QStringLiteral("(список пустой)"))) << c.what;
    EXPECT_EQ(Objects(), before) << c.what;
  }
}

TEST_P(TolmenRepair, WithoutTheConfigurationRightNothingIsWritten) {
  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("viewer"), QStringLiteral("viewer-1"));
  const auto before = Objects();
  ListPage page = Run(prompter, {QMessageBox::Yes});
  EXPECT_EQ(page.entries.size(), 4u) << "the other tops are still listed";
  EXPECT_EQ(Questions(prompter).size(), 1u) << "and not asked about";
  bool told = false;
  for (const auto& c : prompter.CallsOf(QStringLiteral("ask"))) {
    told = told || c.text == QStringLiteral("Недостаточно прав для этой команды");
  }
  EXPECT_TRUE(told);
  EXPECT_EQ(Objects(), before);
}

TEST_P(TolmenRepair, AFailedRepairIsUndoneWhole) {
  ScriptedPrompter prompter;
  prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
  const auto before = Objects();
  // The first repair fails after its holder node was written: neither stays.
  RefuseUpdateOf(kCycleTop);
  EXPECT_THROW(Run(prompter, {QMessageBox::Yes}), vgui::DbError);
  EXPECT_EQ(Objects(), before);
  AcceptUpdates();

  // The second repair fails: the first (holder and top) stays, the second top is untouched.
  RefuseUpdateOf(kDanglingTop);
  EXPECT_THROW(Run(prompter, {QMessageBox::Yes, QMessageBox::Yes}), vgui::DbError);
  AcceptUpdates();
  auto holders = IdsNamed(kHolderName);
  ASSERT_EQ(holders.size(), 1u);
  auto after = Objects();
  EXPECT_EQ(after[kCycleTop], WithParent(before.at(kCycleTop), holders[0]));
  EXPECT_EQ(after[kDanglingTop], before.at(kDanglingTop));

  // The rest is repaired by the next run, under a holder of its own.
  Run(prompter, {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes});
  EXPECT_EQ(IdsNamed(kHolderName).size(), 2u);
  prompter.ClearCalls();
  EXPECT_TRUE(Run(prompter, {}).entries.empty());
  EXPECT_TRUE(Questions(prompter).empty());
}

}  // namespace
}  // namespace tolmen
