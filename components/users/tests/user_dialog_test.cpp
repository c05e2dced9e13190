// The modal user editor in its English four-box style on both engines: a user saved through it
// keeps the rights the form does not show, the password appears in no message, and without the
// right to administer users nothing is written. A screenshot is saved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "components/app/screenshot.h"
#include "components/data/tvolmora.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/scripted_prompter.h"
#include "components/users/user_dialog.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

class UserDialogJourney : public testkit::ComponentsDbTest {
 protected:
  int RightsOf(const char* name) {
    TVolmora db;
    db.Open(QStringLiteral("VolmoraCNF"));
    db.ExecuteBound(QStringLiteral("SELECT Rights FROM TB_User WHERE Name=?"), {QString::fromLatin1(name)});
    return db.Fetch() == 0 ? db.GetInt(1) : -1;
  }
  testkit::ScriptedPrompter prompter_;
};
VOLMORA_ON_BOTH_ENGINES(UserDialogJourney);

TEST_P(UserDialogJourney, SavingAUserKeepsTheRightsTheFormDoesNotShow) {
  ASSERT_EQ(LogOn("admin", "admin-1"), 0x7F);
  ASSERT_GT(AddUser("poller", "pl", "poller-1", rtReports | rtPolling | rtDataEdit, 1), 0);
  UserDialog d;
  UserEditorForm& form = *d.Form();
  d.resize(700, 400);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit users"));
  QList<QTreeWidgetItem*> found = form.List()->findItems(QStringLiteral("poller"), Qt::MatchExactly, 0);
  ASSERT_EQ(found.size(), 1);
  form.List()->setCurrentItem(found[0]);
  emit form.List()->itemClicked(found[0], 0);
  EXPECT_FALSE(form.Box(2)->isChecked());
  EXPECT_TRUE(form.Box(3)->isChecked());
  EXPECT_EQ(form.Box(0)->text(), QStringLiteral("Edit configuration"));
  form.EditButton()->click();
  form.Box(2)->click();  // "Edit shablon"
  QTest::keyClicks(form.PasswordEdit(), QStringLiteral("poller-2"));
  ASSERT_TRUE(form.SaveButton()->isEnabled());
  SaveScreenshot(&d, QStringLiteral("tavrin_users_") + QString::fromLatin1(Pg() ? "pg" : "sqlite"));
  form.SaveButton()->click();
  ASSERT_EQ(prompter_.CallsOf(QStringLiteral("ask")).size(), 1u);
  EXPECT_EQ(prompter_.Calls().back().title, QStringLiteral("User editor"));
  EXPECT_FALSE(prompter_.Calls().back().text.contains(QStringLiteral("poller-2")));  // never shown
  EXPECT_EQ(RightsOf("poller"), rtReports | rtPolling | rtDataEdit | rtTemplates);

  // Once nobody with the right is logged on, Save says so and writes nothing.
  CloseUser();
  prompter_.ClearCalls();
  form.EditButton()->click();
  QTest::keyClicks(form.PasswordEdit(), QStringLiteral("poller-3"));
  form.SaveButton()->click();
  ASSERT_EQ(prompter_.CallsOf(QStringLiteral("ask")).size(), 1u);
  EXPECT_EQ(prompter_.Calls().back().text, QStringLiteral("No right to edit users"));
  EXPECT_EQ(CheckLogon("poller", "poller-3"), -1);
  EXPECT_TRUE(form.SaveButton()->isEnabled());  // still editing, nothing lost
}

}  // namespace
}  // namespace vgui
