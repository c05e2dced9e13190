// Creating, renaming and deleting through an editable object tree on both engines: each command
// with and without the right, what it writes, what it refuses, and the reload of the configuration
// it asks for (RefreshCash reaches the host as a posted message).
#include <gtest/gtest.h>

#include "components/data/kinds.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/tree_dump.h"
#include "components/app/logon_dialog.h"
#include "components/tree/tvolmora_view.h"
#include "platform/core/volmora.h"

namespace vgui::testkit {
namespace {

class TreeEdit : public ComponentsDbTest {
 protected:
  void SetUp() override {
    ComponentsDbTest::SetUp();
    SetLogonPrompt(PrompterLogon, nullptr);
  }
  void TearDown() override {
    SetLogonPrompt(nullptr, nullptr);
    ComponentsDbTest::TearDown();
  }
  std::vector<dbtest::Row> Rows(const std::string& sql) { return Query(cnf_, sql); }
  // Logs on directly, then puts the prompter's logon dialog back.
  static int LogOnHere(const std::string& name, const std::string& password) {
    int rights = LogOn(name, password);
    SetLogonPrompt(PrompterLogon, nullptr);
    return rights;
  }
  // The refresh requests posted to the host since the last call.
  static std::vector<std::string> Refreshes() {
    std::vector<std::string> out;
    VolmoraEnum([](const char* record, void* context) {
      char text[256] = {0};
      if (StrGetKey(record, "TXT", text, sizeof text) && std::string(text).rfind("ACTION2HOST=", 0) == 0) {
        static_cast<std::vector<std::string>*>(context)->push_back(text + 12);
      }
      return 1;
    }, 4, &out);
    return out;
  }
};
VOLMORA_ON_BOTH_ENGINES(TreeEdit);

TEST_P(TreeEdit, ParametersAndFoldersAreCreatedRenamedAndDeleted) {
  ScriptedPrompter prompter;
  ASSERT_EQ(LogOnHere("admin", "admin-1"), 0x7F);
  Refreshes();
  TVolmoraView view;
  view.ViewRep = kConfigTree;
  view.ConfigEnable = 1;
  view.Attach();

  // A parameter of device 2, made at the device.
  ASSERT_TRUE(view.Focus(okDevice | 2, QString()));
  prompter.AnswerText(QStringLiteral("Напряжение"));
  ASSERT_TRUE(view.RunCommand(TreeCommand::kNewParameter));
  auto made = Rows("SELECT ObjId, Parent, Type, DevId FROM TB_Objects WHERE Name='Напряжение'");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0][1], "0");
  EXPECT_EQ(made[0][2], "1");
  EXPECT_EQ(made[0][3], "2");
  uint32_t oid = static_cast<uint32_t>(std::stoul(made[0][0]));
  ASSERT_NE(view.CurrentNode(), nullptr);
  EXPECT_EQ(view.CurrentNode()->oid, oid);  // the new row is shown and focused
  EXPECT_EQ(view.CurrentNode()->parent->oid, okDevice | 2);
  EXPECT_EQ(Refreshes(), std::vector<std::string>{made[0][0]});

  // A folder inside folder 1 of device 1, then a parameter in it.
  ASSERT_TRUE(view.Focus(1, QString()));
  prompter.AnswerText(QStringLiteral("Мощность"));
  ASSERT_TRUE(view.RunCommand(TreeCommand::kNewFolder));
  auto folder = Rows("SELECT ObjId, Parent, Type, DevId FROM TB_Objects WHERE Name='Мощность'");
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_EQ(folder[0][1], "1");
  EXPECT_EQ(folder[0][2], "0");
  EXPECT_EQ(folder[0][3], "1");

  // Rename keeps quotes out of the literal the way the programs store names.
  ASSERT_TRUE(view.Focus(11, QString()));
  prompter.AnswerText(QStringLiteral("A+ 'сутки'"));
  ASSERT_TRUE(view.RunCommand(TreeCommand::kRename));
  EXPECT_EQ(Rows("SELECT Name FROM TB_Objects WHERE ObjId=11")[0][0], "A+ \u201Dсутки\u201D");
  EXPECT_EQ(view.CurrentNode()->name, QStringLiteral("A+ \u201Dсутки\u201D"));

  // Cancelled or empty names change nothing.
  prompter.AnswerText(std::nullopt);
  EXPECT_FALSE(view.RunCommand(TreeCommand::kNewParameter));
  prompter.AnswerText(QStringLiteral("   "));
  EXPECT_FALSE(view.RunCommand(TreeCommand::kRename));

  // Delete: refused for a folder with rows and for a parameter others are computed from; a
  // question comes first; a computed parameter takes its source rows along.
  struct Case {
    uint32_t oid;
    QMessageBox::StandardButton answer;
    bool gone;
    const char* message;
  } cases[] = {
      {1, QMessageBox::Yes, false, "Удаление невозможно: объект не пуст"},
      {10, QMessageBox::Yes, false, "Удаление невозможно, т.к. существует ссылка на этот объект"},
      {20, QMessageBox::No, false, nullptr},
      {20, QMessageBox::Yes, true, nullptr},
      {10, QMessageBox::Yes, true, nullptr},  // no longer a source
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    prompter.ClearCalls();
    ASSERT_TRUE(view.Focus(c.oid, QString()));
    prompter.AnswerButton(c.answer);
    view.RunCommand(TreeCommand::kDelete);
    auto calls = prompter.CallsOf(QStringLiteral("ask"));
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls[0].text.startsWith(QStringLiteral("Удалить \"")));
    if (c.message != nullptr) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1].text, QString::fromUtf8(c.message));
    }
    EXPECT_EQ(Rows("SELECT ObjId FROM TB_Objects WHERE ObjId=" + std::to_string(c.oid)).empty(), c.gone);
    EXPECT_EQ(view.Model()->Find(c.oid, QString()).isValid(), !c.gone);
  }
  EXPECT_TRUE(Rows("SELECT BaseId FROM TB_Depend WHERE ObjId=20").empty());
}

// A delete that fails midway (the database refuses the delete of the dependency rows, which
// comes after the object's row) leaves the object and its rows as they were.
TEST_P(TreeEdit, ADeleteThatFailsMidwayLeavesTheObjectAndItsRows) {
  ScriptedPrompter prompter;
  ASSERT_EQ(LogOnHere("admin", "admin-1"), 0x7F);
  TVolmoraView view;
  view.ViewRep = kConfigTree;
  view.ConfigEnable = 1;
  view.Attach();
  const std::string object = "SELECT ObjId, Name FROM TB_Objects WHERE ObjId=20";
  const std::string depends = "SELECT VarNumb, BaseId FROM TB_Depend WHERE ObjId=20";
  const auto row = Rows(object), rows = Rows(depends);
  ASSERT_EQ(row.size(), 1u);
  ASSERT_FALSE(rows.empty());
  Refuse(cnf_, "refuse_depend", "DELETE", "TB_Depend", "OLD.ObjId=20");
  ASSERT_TRUE(view.Focus(20, QString()));
  prompter.AnswerButton(QMessageBox::Yes);
  EXPECT_FALSE(view.RunCommand(TreeCommand::kDelete));
  auto calls = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].text.contains(QStringLiteral("refused by the test"))) << calls[1].text.toStdString();
  EXPECT_EQ(Rows(object), row);
  EXPECT_EQ(Rows(depends), rows);
  EXPECT_TRUE(view.Model()->Find(20, QString()).isValid());
  // Once the database lets it, the same delete takes both.
  Exec(cnf_, Pg() ? "DROP TRIGGER refuse_depend ON TB_Depend" : "DROP TRIGGER refuse_depend");
  ASSERT_TRUE(view.Focus(20, QString()));
  prompter.AnswerButton(QMessageBox::Yes);
  EXPECT_TRUE(view.RunCommand(TreeCommand::kDelete));
  EXPECT_TRUE(Rows(object).empty());
  EXPECT_TRUE(Rows(depends).empty());
}

TEST_P(TreeEdit, EveryCommandNeedsItsRight) {
  struct Case {
    int mode;
    uint32_t at;
    TreeCommand command;
    const char* count_sql;
  } cases[] = {
      {kConfigTree, okDevice | 1, TreeCommand::kNewParameter, "SELECT count(*) FROM TB_Objects"},
      {kConfigTree, okDevice | 1, TreeCommand::kNewFolder, "SELECT count(*) FROM TB_Objects"},
      {kConfigTree, 11, TreeCommand::kRename, "SELECT count(*) FROM TB_Objects WHERE Name='Другое'"},
      {kConfigTree, okModem | 1, TreeCommand::kRename, "SELECT count(*) FROM TB_Modems WHERE Name='Другое'"},
      {kConfigTree, 11, TreeCommand::kDelete, "SELECT count(*) FROM TB_Objects"},
      {kReportTree, okReport | 1, TreeCommand::kNewTemplate, "SELECT count(*) FROM TB_Reports"},
      {kReportTree, okReport | 1, TreeCommand::kNewFolder, "SELECT count(*) FROM TB_Reports"},
      {kReportTree, okReport | 3, TreeCommand::kRename, "SELECT count(*) FROM TB_Reports WHERE Name='Другое'"},
      {kReportTree, okReport | 3, TreeCommand::kDelete, "SELECT count(*) FROM TB_Reports"},
  };
  // "viewer" holds only rtReports: for each command the logon dialog comes, is cancelled, and
  // nothing is written.
  ASSERT_EQ(LogOnHere("viewer", "viewer-1"), rtReports);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << std::hex << c.at << " " << static_cast<int>(c.command));
    std::string before = Rows(c.count_sql)[0][0];
    ScriptedPrompter prompter;
    TVolmoraView view;
    view.ViewRep = c.mode;
    view.ConfigEnable = 1;
    view.Attach();
    ASSERT_TRUE(view.Focus(c.at, QString()));
    prompter.AnswerText(QStringLiteral("Другое"));
    prompter.AnswerButton(QMessageBox::Yes);
    EXPECT_FALSE(view.RunCommand(c.command));
    EXPECT_EQ(prompter.CallsOf(QStringLiteral("logon")).size(), 1u);
    auto asked = prompter.CallsOf(QStringLiteral("ask"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, QStringLiteral("Недостаточно прав для этой команды"));
    EXPECT_EQ(Rows(c.count_sql)[0][0], before);
    // Read-only: no command runs and nothing is asked.
    view.ConfigEnable = 0;
    view.Attach();
    ASSERT_TRUE(view.Focus(c.at, QString()));
    prompter.ClearCalls();
    EXPECT_FALSE(view.RunCommand(c.command));
    EXPECT_TRUE(prompter.Calls().empty());
  }
  // The logon dialog of the first command brings "admin", whose rights hold every command.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << std::hex << c.at << " " << static_cast<int>(c.command));
    std::string before = Rows(c.count_sql)[0][0];
    ScriptedPrompter prompter;
    if (&c == &cases[0]) prompter.AnswerLogon(QStringLiteral("admin"), QStringLiteral("admin-1"));
    prompter.AnswerText(QStringLiteral("Другое"));
    prompter.AnswerButton(QMessageBox::Yes);
    TVolmoraView view;
    view.ViewRep = c.mode;
    view.ConfigEnable = 1;
    view.Attach();
    ASSERT_TRUE(view.Focus(c.at, QString()));
    EXPECT_TRUE(view.RunCommand(c.command));
    EXPECT_NE(Rows(c.count_sql)[0][0], before);
  }
  // A template made in the report tree: Type 1, Media EXCEL, its creator, in its folder.
  auto t = Rows("SELECT Type, Media, Parent, UserId FROM TB_Reports WHERE Type=1 AND Parent=1 AND Name='Другое'");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0][1], "EXCEL");
  char info[512];
  int rights = 0;
  EXPECT_EQ(t[0][3], std::to_string(GetUserInfo(info, &rights)));
}

}  // namespace
}  // namespace vgui::testkit
