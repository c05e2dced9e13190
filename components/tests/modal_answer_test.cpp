// The watch that answers a modal dialog under test: a file dialog takes the file chosen even
// while its name field has the focus, and no wait for a dialog outlasts its limit (a dialog that
// never comes, an answer the dialog does not take).
#include "components/tests/support/modal_answer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <chrono>

namespace vgui::testkit {
namespace {

using namespace std::chrono_literals;

// A file dialog as the programs open theirs: any name, opened in `folder`.
struct OpenDialog {
  explicit OpenDialog(const QString& folder) : dialog(nullptr, QString(), folder, QStringLiteral("XML (*.xml)")) {
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
  }
  QFileDialog dialog;
};

// The name field with the focus, as it has once the dialog's window is active.
void FocusTheName(QFileDialog* d) {
  QApplication::setActiveWindow(d);
  auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setFocus();
}

TEST(ModalAnswer, AFileDialogTakesTheChosenFileWhereverItsFocusIs) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile existing(dir.filePath(QStringLiteral("old.xml")));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  for (const QString& file : {dir.filePath(QStringLiteral("Новое.xml")), existing.fileName()}) {
    for (bool focused : {false, true}) {
      SCOPED_TRACE(file.toStdString() + (focused ? " focused" : ""));
      OpenDialog open(QDir::homePath());
      auto answer = ModalAnswer::Of<QFileDialog>([&](QFileDialog* d) {
        if (focused) FocusTheName(d);
        ModalAnswer::ChooseFile(d, file);
      });
      ASSERT_EQ(open.dialog.exec(), QDialog::Accepted);
      EXPECT_TRUE(answer->Fired());
      EXPECT_EQ(open.dialog.selectedFiles(), QStringList{file});
    }
  }
}

TEST(ModalAnswer, AnAnswerTheDialogDoesNotTakeFailsInsteadOfWaiting) {
  QDialog dialog;
  std::unique_ptr<ModalAnswer> answer;
  EXPECT_NONFATAL_FAILURE(
      {
        answer = ModalAnswer::Of<QDialog>([](QDialog*) {}, 200ms);  // answers nothing
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
      },
      "stayed open");
  EXPECT_TRUE(answer->Fired());
  EXPECT_TRUE(answer->TimedOut());
}

TEST(ModalAnswer, ADialogThatNeverComesFailsAndTheOpenOneIsClosed) {
  QDialog other;
  std::unique_ptr<ModalAnswer> answer;
  EXPECT_NONFATAL_FAILURE(
      {
        answer = ModalAnswer::Of<QFileDialog>([](QFileDialog*) {}, 200ms);
        EXPECT_EQ(other.exec(), QDialog::Rejected);
      },
      "no modal QFileDialog");
  EXPECT_FALSE(answer->Fired());
  EXPECT_TRUE(answer->TimedOut());
}

}  // namespace
}  // namespace vgui::testkit
