// The shell's user editor on both engines against the core's AddUser: a new user, an edit that
// needs a password, the password kept out of every message, a refusal shown, the logon asked
// when the right went away.
#include <gtest/gtest.h>

#include "components/tests/support/qstring_print.h"

#include <QCheckBox>
#include <QHeaderView>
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
  vgui::UserEditorForm& form = *editor.Form();
  editor.resize(900, 480);
  editor.show();
  ASSERT_EQ(form.List()->topLevelItemCount(), 2);
  EXPECT_EQ(form.List()->topLevelItem(0)->text(0), QStringLiteral("admin"));
  // Every column is at least as wide as its caption ("Сокр. имя" whole).
  for (int c = 0; c < form.List()->columnCount(); ++c) {
    EXPECT_GE(form.List()->columnWidth(c), form.List()->header()->sectionSizeHint(c))
        << form.List()->headerItem()->text(c).toStdString();
  }
  EXPECT_EQ(form.PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(form.NameEdit()->isEnabled());

  // A new user with polling and device writes.
  QTest::mouseClick(form.NewButton(), Qt::LeftButton);
  EXPECT_EQ(form.ShortNameEdit()->text(), QStringLiteral("NU"));
  EXPECT_TRUE(form.ExistBox()->isChecked());
  EXPECT_FALSE(form.SaveButton()->isEnabled());
  QTest::keyClicks(form.NameEdit(), QStringLiteral("poller"));
  QTest::keyClicks(form.PasswordEdit(), QStringLiteral("poll-1"));
  form.Box(5)->click();
  form.Box(6)->click();
  ASSERT_TRUE(form.SaveButton()->isEnabled());
  vgui::SaveScreenshot(&editor, QStringLiteral("stavlin-user-editor-%1").arg(Pg() ? "pg" : "sqlite"));
  QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
  auto boxes = prompter.CallsOf(QStringLiteral("ask"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, QStringLiteral("User editor"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("Пользователь \"poller\" сохранён."));
  EXPECT_EQ(CheckLogon("poller", "poll-1"), 0x60);
  ASSERT_EQ(form.List()->topLevelItemCount(), 3);
  EXPECT_EQ(form.PasswordEdit()->text(), QString());

  // Editing: inactive, and a new password is needed.
  form.List()->setCurrentItem(form.List()->topLevelItem(1));
  QTest::mouseClick(form.List()->viewport(), Qt::LeftButton, {},
                    form.List()->visualItemRect(form.List()->topLevelItem(1)).center());
  ASSERT_EQ(form.NameEdit()->text(), QStringLiteral("poller"));
  EXPECT_TRUE(form.Box(5)->isChecked());
  QTest::mouseClick(form.EditButton(), Qt::LeftButton);
  EXPECT_FALSE(form.SaveButton()->isEnabled());
  form.ExistBox()->click();
  QTest::keyClicks(form.PasswordEdit(), QStringLiteral("poll-2"));
  QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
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
  QTest::mouseClick(form.EditButton(), Qt::LeftButton);
  QTest::keyClicks(form.PasswordEdit(), QStringLiteral("poll-3"));
  QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(prompter.CallsOf(QStringLiteral("logon")).size(), 1u);
  EXPECT_EQ(CheckLogon("poller", "poll-3"), -1);
  EXPECT_TRUE(form.SaveButton()->isEnabled());  // still editing, nothing lost
  EXPECT_FALSE(editor.RightsChanged(0));
  EXPECT_TRUE(editor.RightsChanged(rtUsers));
}

}  // namespace
}  // namespace stavlin
