// The user editor: rights boxes to mask and back, the states and the Save check, what Save hands
// the core (without windows); then the editor on both engines against the core's AddUser: a new
// user, an edit that needs a password, the password kept out of every message, a refusal shown.
#include <gtest/gtest.h>

#include "components/testing/qstring_print.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "components/app/screenshot.h"
#include "platform/core/volmora.h"
#include "shell/tests/shell_fixture.h"
#include "shell/user_editor.h"

namespace stavlin {
namespace {

TEST(UserRights, BoxesAndMask) {
  struct Case {
    int mask;
    BoxStates boxes;
  } cases[] = {
      {0x45, {true, false, true, false, false, true, false}},  // config, templates, polling
      {0x20, {false, false, false, false, false, false, true}},
      {0x40, {false, false, false, false, false, true, false}},
      {0x7F, {true, true, true, true, true, true, true}},
      {0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxesOf(c.mask), c.boxes) << c.mask;
    EXPECT_EQ(MaskOf(c.boxes), c.mask);
  }
}

struct Sent {
  QString name, short_name, password;
  int rights = -1, exist = -1;
};

AddUserCall Recorder(std::vector<Sent>* sent, int answer) {
  return [sent, answer](const QString& n, const QString& s, const QString& p, int r, int e) {
    sent->push_back({n, s, p, r, e});
    return answer;
  };
}

std::vector<UserRow> Users() {
  return {{"operator", "op", "2", "1", rtReports}, {"admin", "adm", "1", "1", 0x7F}, {"poller", "pl", "4", "0", 0x45}};
}

TEST(UserEditorStates, BrowsingEditingAndNew) {
  UserEditorModel m;
  m.SetRows(Users());
  // Listed by name; the first is shown.
  EXPECT_EQ(m.Order(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(m.Name(), QStringLiteral("admin"));
  EXPECT_EQ(m.Controls(), (EditorControls{true, false, false, false, true, true}));
  m.Select(2);
  EXPECT_EQ(m.Boxes(), BoxesOf(0x45));
  EXPECT_FALSE(m.Exist());

  // Editing an existing user needs a password before Save.
  m.Edit();
  EXPECT_EQ(m.Controls(), (EditorControls{false, true, false, true, false, false}));
  m.SetPassword(QStringLiteral("s3cret"));
  EXPECT_TRUE(m.Controls().save);
  m.SetShortName(QString());
  EXPECT_FALSE(m.CanSave());
  m.SetShortName(QStringLiteral("pl2"));
  EXPECT_EQ(m.Rows()[2].short_name, QStringLiteral("pl2"));  // the list follows the fields
  m.SetExist(true);
  EXPECT_EQ(m.Rows()[2].exist, QStringLiteral("1"));
  m.Cancel();
  EXPECT_EQ(m.GetState(), UserEditorModel::State::kBrowsing);

  // A new user: "NU", "??", active, no rights.
  m.New();
  ASSERT_EQ(m.Rows().size(), 4u);
  const UserRow& fresh = m.Rows().back();
  EXPECT_EQ(fresh.short_name, QStringLiteral("NU"));
  EXPECT_EQ(fresh.id, QStringLiteral("??"));
  EXPECT_EQ(fresh.exist, QStringLiteral("1"));
  EXPECT_EQ(m.Boxes(), BoxStates{});
  EXPECT_TRUE(m.Exist());
  EXPECT_EQ(m.Name(), QString());
  m.Cancel();
  EXPECT_EQ(m.Rows().size(), 3u);
}

TEST(UserEditorStates, SaveSendsTheFiveValuesAndHidesThePassword) {
  struct Case {
    const char* name;
    std::function<void(UserEditorModel&)> edit;
    Sent sent;
  } cases[] = {
      {"new user keeps the short name NU",
       [](UserEditorModel& m) {
         m.New();
         m.SetName(QStringLiteral("ivanov"));
         m.SetPassword(QStringLiteral("pw-1"));
         m.SetBox(6, true);  // "Запись параметров в устройство"
       },
       {"ivanov", "NU", "pw-1", 0x20, 1}},
      {"polling alone",
       [](UserEditorModel& m) {
         m.New();
         m.SetName(QStringLiteral("p"));
         m.SetPassword(QStringLiteral("pw-2"));
         m.SetBox(5, true);
       },
       {"p", "NU", "pw-2", 0x40, 1}},
      {"inactive",
       [](UserEditorModel& m) {
         m.Select(0);
         m.Edit();
         m.SetPassword(QStringLiteral("pw-3"));
         m.SetExist(false);
       },
       {"operator", "op", "pw-3", rtReports, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserEditorModel m;
    m.SetRows(Users());
    c.edit(m);
    std::vector<Sent> sent;
    auto result = m.Save(Recorder(&sent, 9));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, c.sent.name);
    EXPECT_EQ(sent[0].short_name, c.sent.short_name);
    EXPECT_EQ(sent[0].password, c.sent.password);
    EXPECT_EQ(sent[0].rights, c.sent.rights);
    EXPECT_EQ(sent[0].exist, c.sent.exist);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.message.contains(c.sent.password));
    EXPECT_FALSE(m.HasPassword());
  }

  // Refused by the core: said so, and nothing typed is lost.
  UserEditorModel m;
  m.SetRows(Users());
  m.New();
  m.SetName(QStringLiteral("x"));
  m.SetPassword(QStringLiteral("pw-4"));
  std::vector<Sent> sent;
  auto result = m.Save(Recorder(&sent, 0));
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.startsWith(QStringLiteral("Пользователь \"x\" не сохранён"))) << result.message.toStdString();
  EXPECT_FALSE(result.message.contains(QStringLiteral("pw-4")));
  EXPECT_TRUE(m.HasPassword());
  EXPECT_EQ(m.GetState(), UserEditorModel::State::kNew);

  // Nothing is sent while Save is not possible.
  UserEditorModel browsing;
  browsing.SetRows(Users());
  EXPECT_FALSE(browsing.Save(Recorder(&sent, 9)).ok);
  EXPECT_EQ(sent.size(), 1u);
}

// A host for the editor alone: the rights come from the core.
class CoreHost : public ShellHost {
 public:
  int Rights() const override {
    char info[512];
    int rights = 0;
    GetUserInfo(info, &rights);
    return rights;
  }
  bool RequireRight(int right, const QString&) override { return (GetRights("", 1, right) & right) == right; }
  int CoreBuild() const override { return 9300; }
  QString DataPath() const override { return {}; }
  void UseProg(const QString&, const QString&, int, int) override {}
  void ShowLogView(uint32_t, const QString&, int, uint32_t) override {}
};

class UserEditorJourney : public testkit::ShellDbTest {};
VOLMORA_ON_BOTH_ENGINES(UserEditorJourney);

TEST_P(UserEditorJourney, AnAdministratorAddsAndChangesUsers) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  vgui::testkit::ScriptedPrompter prompter;
  CoreHost host;
  UserEditor editor(host);
  editor.resize(900, 480);
  editor.show();
  ASSERT_EQ(editor.List()->topLevelItemCount(), 2);
  EXPECT_EQ(editor.List()->topLevelItem(0)->text(0), QStringLiteral("admin"));
  EXPECT_EQ(editor.PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(editor.NameEdit()->isEnabled());

  // A new user with polling and device writes.
  QTest::mouseClick(editor.NewButton(), Qt::LeftButton);
  EXPECT_EQ(editor.ShortNameEdit()->text(), QStringLiteral("NU"));
  EXPECT_TRUE(editor.ExistBox()->isChecked());
  EXPECT_FALSE(editor.SaveButton()->isEnabled());
  QTest::keyClicks(editor.NameEdit(), QStringLiteral("poller"));
  QTest::keyClicks(editor.PasswordEdit(), QStringLiteral("poll-1"));
  editor.Box(5)->click();
  editor.Box(6)->click();
  ASSERT_TRUE(editor.SaveButton()->isEnabled());
  vgui::SaveScreenshot(&editor, QStringLiteral("stavlin-user-editor-%1").arg(Pg() ? "pg" : "sqlite"));
  QTest::mouseClick(editor.SaveButton(), Qt::LeftButton);
  auto boxes = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, QStringLiteral("User editor"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("User \"poller\" saved."));
  EXPECT_EQ(CheckLogon("poller", "poll-1"), 0x60);
  ASSERT_EQ(editor.List()->topLevelItemCount(), 3);
  EXPECT_EQ(editor.PasswordEdit()->text(), QString());

  // Editing: inactive, and a new password is needed.
  editor.List()->setCurrentItem(editor.List()->topLevelItem(1));
  QTest::mouseClick(editor.List()->viewport(), Qt::LeftButton, {},
                    editor.List()->visualItemRect(editor.List()->topLevelItem(1)).center());
  ASSERT_EQ(editor.NameEdit()->text(), QStringLiteral("poller"));
  EXPECT_TRUE(editor.Box(5)->isChecked());
  QTest::mouseClick(editor.EditButton(), Qt::LeftButton);
  EXPECT_FALSE(editor.SaveButton()->isEnabled());
  editor.ExistBox()->click();
  QTest::keyClicks(editor.PasswordEdit(), QStringLiteral("poll-2"));
  QTest::mouseClick(editor.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(CheckLogon("poller", "poll-2"), -1);  // inactive
  auto rows = Query(cnf_, "SELECT Exist, Rights FROM TB_User WHERE Name='poller'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (dbtest::Row{"0", "96"}));

  // No message shows a password.
  for (const auto& call : prompter.Calls()) {
    EXPECT_FALSE(call.text.contains(QStringLiteral("poll-"))) << call.text.toStdString();
  }

  // After logoff the core refuses: Save asks for the logon, and a cancelled logon writes nothing.
  CloseUser();
  prompter.ClearCalls();
  QTest::mouseClick(editor.EditButton(), Qt::LeftButton);
  QTest::keyClicks(editor.PasswordEdit(), QStringLiteral("poll-3"));
  QTest::mouseClick(editor.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("logon")).size(), 1u);
  EXPECT_EQ(CheckLogon("poller", "poll-3"), -1);
  EXPECT_TRUE(editor.SaveButton()->isEnabled());  // still editing, nothing lost
  EXPECT_FALSE(editor.RightsChanged(0));
  EXPECT_TRUE(editor.RightsChanged(rtUsers));
}

}  // namespace
}  // namespace stavlin
