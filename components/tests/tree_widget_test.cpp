// The widgets, offscreen: a double click on a row of the tree control chooses the parameter,
// typed answers come out of the logon dialog, the widget prompter returns what its real dialogs
// were answered, and screenshots are written into the folder of $VOLMORA_SHOTS for review.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "components/app/logon_dialog.h"
#include "components/app/prompter.h"
#include "components/app/screenshot.h"
#include "components/tests/support/fixture_config.h"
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

// Acts on the next modal window as soon as it is shown (the widget prompter's dialogs block in
// their own event loop).
void OnNextModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

TEST(WidgetPrompterDialogs, AnswersComeFromTheRealDialogs) {
  WidgetPrompter prompter;
  QString shown;
  OnNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->button(QMessageBox::Yes)->text() + "/" + box->button(QMessageBox::No)->text();
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(prompter.Ask(QStringLiteral("t"), QStringLiteral("Удалить?"), QMessageBox::Yes | QMessageBox::No,
                         Prompter::Icon::kQuestion),
            QMessageBox::Yes);
  EXPECT_EQ(shown, QStringLiteral("Да/Нет"));

  OnNextModal([](QWidget* w) {
    auto* edit = w->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("Новое имя"));
    QMetaObject::invokeMethod(w, "accept");
  });
  EXPECT_EQ(prompter.AskText(QStringLiteral("t"), QStringLiteral("Имя"), QStringLiteral("x")),
            std::optional<QString>(QStringLiteral("Новое имя")));
  OnNextModal([](QWidget* w) { QMetaObject::invokeMethod(w, "reject"); });
  EXPECT_EQ(prompter.AskText(QStringLiteral("t"), QStringLiteral("Имя"), QStringLiteral("x")), std::nullopt);

  // The core's logon hook through the real dialog.
  OnNextModal([](QWidget* w) {
    w->findChild<QLineEdit*>(QStringLiteral("user"))->setText(QStringLiteral("Иванов"));
    w->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("секрет"));
    QMetaObject::invokeMethod(w, "accept");
  });
  char user[8], password[64];
  ASSERT_EQ(PrompterLogon(nullptr, "Зарегистрируйтесь!", user, password, sizeof user), 1);
  EXPECT_STREQ(user, "Ива");  // cut to the buffer at a character boundary
  ASSERT_EQ(PrompterLogon(nullptr, "x", user, password, 0), 0);
  OnNextModal([](QWidget* w) { QMetaObject::invokeMethod(w, "reject"); });
  EXPECT_EQ(PrompterLogon(nullptr, "x", user, password, sizeof user), 0);
}

}  // namespace
}  // namespace vgui::testkit
