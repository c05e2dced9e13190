// The widgets, offscreen: a double click on a row of the tree control chooses the parameter,
// typed answers come out of the logon dialog, the widget prompter returns what its real dialogs
// were answered (a question that destroys data answers "Нет" to Enter), and screenshots are written into the folder of $VOLMORA_SHOTS for review.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "components/app/logon_dialog.h"
#include "components/app/prompter.h"
#include "components/app/screenshot.h"
#include "components/app/termination.h"
#include "components/tests/support/fixture_config.h"
#include "components/tests/support/modal_answer.h"
#include "components/tree/tvolmora_view.h"
#include "tests/support/temp_home.h"

namespace vgui::testkit {
namespace {

// The shots folder: the one CTest sets, else a temporary one.
class ShotsFolder {
 public:
  ShotsFolder() {
    if (qEnvironmentVariableIsEmpty(kShotsVariable)) {
      temp_ = testing_support::MakeTempFolder("shots");
      qputenv(kShotsVariable, QByteArray::fromStdString(temp_));
    }
  }
  ~ShotsFolder() {
    if (!temp_.empty()) {
      qunsetenv(kShotsVariable);
      testing_support::RemoveTree(temp_);
    }
  }

 private:
  std::string temp_;
};

class TreeWidget : public ComponentsDbTest {};
VOLMORA_ON_BOTH_ENGINES(TreeWidget);

TEST_P(TreeWidget, ADoubleClickChoosesTheParameterAndTheWindowIsPhotographed) {
  ShotsFolder shots;
  TVolmoraView view;
  view.resize(360, 520);
  view.setWindowTitle(QStringLiteral("Объекты"));
  std::vector<qint32> chosen;
  QObject::connect(&view, &TVolmoraView::OnSelected,
                   [&](TVolmoraView* sender, qint32 oid, const QString&, const QString&) {
                     EXPECT_EQ(sender, &view);
                     chosen.push_back(oid);
                   });
  view.ViewRep = kConfigTree;
  view.Selection = 10;
  view.Attach();
  view.Tree()->expandAll();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QModelIndex index = view.Model()->Find(10, QString());
  ASSERT_TRUE(index.isValid());
  view.Tree()->scrollTo(index);
  QRect rect = view.Tree()->visualRect(index);
  ASSERT_TRUE(rect.isValid());
  QTest::mouseClick(view.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(view.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(chosen, std::vector<qint32>{10});
  QString shot = SaveScreenshot(&view, QStringLiteral("object_tree_8000"));
  ASSERT_FALSE(shot.isEmpty());
  EXPECT_GT(QFileInfo(shot).size(), 1000);

  // The multiple choice with its buttons.
  view.Detach();
  view.ViewRep = kMultiChoice;
  view.Selection = 0;
  view.Attach();
  view.Selection = 11;
  view.Attach();
  view.FinishSelection();
  view.Tree()->expandAll();
  auto* doButton = view.findChild<QPushButton*>(QStringLiteral("Do"));
  ASSERT_NE(doButton, nullptr);
  ASSERT_TRUE(doButton->isVisible());
  chosen.clear();
  QTest::mouseClick(doButton, Qt::LeftButton);
  EXPECT_EQ(chosen, (std::vector<qint32>{11, 0}));
  EXPECT_FALSE(SaveScreenshot(&view, QStringLiteral("object_tree_8002")).isEmpty());
}

TEST(LogonDialogWidget, TypedAnswersComeOut) {
  ShotsFolder shots;
  LogonDialog dialog(QStringLiteral("Зарегистрируйтесь!"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("user"));
  auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  QTest::keyClicks(user, QStringLiteral("ivanov"));
  QTest::keyClicks(password, QStringLiteral("secret-1"));
  EXPECT_FALSE(SaveScreenshot(&dialog, QStringLiteral("logon_dialog")).isEmpty());
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.User(), QStringLiteral("ivanov"));
  EXPECT_EQ(dialog.Password(), QStringLiteral("secret-1"));
  // A name that is not a file-name component cannot leave the folder.
  QString shot = SaveScreenshot(&dialog, QStringLiteral("../escape"));
  EXPECT_TRUE(shot.endsWith(QStringLiteral("/.._escape.png"))) << shot.toStdString();
}

TEST(WidgetPrompterDialogs, AnswersComeFromTheRealDialogs) {
  WidgetPrompter prompter;
  QString shown;
  auto answer = ModalAnswer::Of<QMessageBox>([&](QMessageBox* box) {
    shown = box->button(QMessageBox::Yes)->text() + "/" + box->button(QMessageBox::No)->text();
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(prompter.Ask(QStringLiteral("t"), QStringLiteral("Удалить?"), QMessageBox::Yes | QMessageBox::No,
                         Prompter::Icon::kQuestion),
            QMessageBox::Yes);
  EXPECT_TRUE(answer->Fired());
  EXPECT_EQ(shown, QStringLiteral("Да/Нет"));

  // A question that destroys data: Enter gives the default the caller chose, "Нет".
  QString by_default;
  answer = ModalAnswer::Of<QMessageBox>([&](QMessageBox* box) {
    if (box->defaultButton() != nullptr) by_default = box->defaultButton()->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(prompter.Ask(QStringLiteral("УДАЛЕНИЕ ДАННЫХ"), QStringLiteral("Удалить?"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Prompter::Icon::kWarning, QMessageBox::No),
            QMessageBox::No);
  EXPECT_TRUE(answer->Fired());
  EXPECT_EQ(by_default, QStringLiteral("Нет"));

  answer = ModalAnswer::Of<QDialog>([](QDialog* w) {
    auto* edit = w->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("Новое имя"));
    w->accept();
  });
  EXPECT_EQ(prompter.AskText(QStringLiteral("t"), QStringLiteral("Имя"), QStringLiteral("x")),
            std::optional<QString>(QStringLiteral("Новое имя")));
  answer = ModalAnswer::Of<QDialog>([](QDialog* w) { w->reject(); });
  EXPECT_EQ(prompter.AskText(QStringLiteral("t"), QStringLiteral("Имя"), QStringLiteral("x")), std::nullopt);

  // The name question is as wide as its title and says "Отмена".
  const QString title = QStringLiteral("Новый параметр, долгое название окна вопроса");
  int title_room = 0;
  QString cancel;
  answer = ModalAnswer::Of<QDialog>([&](QDialog* w) {
    title_room = w->width() - w->fontMetrics().horizontalAdvance(title);
    for (auto* b : w->findChildren<QPushButton*>()) {
      if (b->text() != QStringLiteral("OK") && b->text() != QStringLiteral("&OK")) cancel = b->text();
    }
    QMetaObject::invokeMethod(w, "reject");
  });
  prompter.AskText(title, QStringLiteral("Имя"), QString());
  EXPECT_GT(title_room, 100) << "room beside the title for the frame's buttons";
  EXPECT_EQ(cancel, QStringLiteral("Отмена"));

  // The core's logon hook through the real dialog.
  answer = ModalAnswer::Of<QDialog>([](QDialog* w) {
    w->findChild<QLineEdit*>(QStringLiteral("user"))->setText(QStringLiteral("Иванов"));
    w->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("секрет"));
    w->accept();
  });
  char user[8], password[64];
  ASSERT_EQ(PrompterLogon(nullptr, "Зарегистрируйтесь!", user, password, sizeof user), 1);
  EXPECT_STREQ(user, "Ива");  // cut to the buffer at a character boundary
  ASSERT_EQ(PrompterLogon(nullptr, "x", user, password, 0), 0);
  answer = ModalAnswer::Of<QDialog>([](QDialog* w) { w->reject(); });
  EXPECT_EQ(PrompterLogon(nullptr, "x", user, password, sizeof user), 0);
}

// Boxes belong to the program's window even while another program's window has the focus (the
// office's, beside the editor), so they open over it; a stopping program asks nobody.
TEST(WidgetPrompterDialogs, BoxesOpenOverTheProgramsWindowAndNotWhileItStops) {
  QWidget main;
  main.setWindowTitle(QStringLiteral("main"));
  main.resize(600, 400);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  EXPECT_EQ(DialogOwner(), &main);
  WidgetPrompter prompter;
  QWidget* parent = nullptr;
  auto answer = ModalAnswer::Of<QMessageBox>([&](QMessageBox* w) {
    parent = w->parentWidget();
    w->button(QMessageBox::Ok)->click();
  });
  prompter.Message(QStringLiteral("t"), QStringLiteral("Готово"));
  EXPECT_EQ(parent, &main);

  // The stop ends the program's loop (run here for it).
  QTimer::singleShot(0, [] { RequestStop(*qApp); });
  EXPECT_EQ(qApp->exec(), 0);
  ASSERT_TRUE(StopRequested());
  EXPECT_EQ(prompter.Ask(QStringLiteral("t"), QStringLiteral("Сохранить?"), QMessageBox::Yes | QMessageBox::No,
                         Prompter::Icon::kQuestion),
            QMessageBox::No);
  EXPECT_EQ(prompter.Ask(QStringLiteral("t"), QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                         Prompter::Icon::kQuestion),
            QMessageBox::Cancel);
  EXPECT_EQ(prompter.AskText(QStringLiteral("t"), QStringLiteral("Имя"), QString()), std::nullopt);
  ForgetStopRequest();
}

}  // namespace
}  // namespace vgui::testkit
