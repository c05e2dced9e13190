// The answer to a modal dialog under test (see modal_answer.h).
#include "components/tests/support/modal_answer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>
#include <utility>

namespace vgui::testkit {

ModalAnswer::ModalAnswer(std::function<bool(QWidget*)> take, std::string what, std::chrono::milliseconds limit)
    : take_(std::move(take)), what_(std::move(what)), limit_(limit) {
  connect(&timer_, &QTimer::timeout, this, &ModalAnswer::Tick);
  since_.start();
  timer_.start(10);
}

ModalAnswer::~ModalAnswer() = default;

namespace {

// The command under test waits in exec() on `modal`: it goes on.
void Dismiss(QWidget* modal) {
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else if (modal != nullptr) {
    modal->close();
  }
}

}  // namespace

void ModalAnswer::Tick() {
  if (fired_) {
    // The answer was given: the dialog closes, else the command would wait for ever.
    if (answered_.isNull() || !answered_->isVisible()) {
      timer_.stop();
      return;
    }
    if (since_.elapsed() < limit_.count()) return;
    timer_.stop();
    timed_out_ = true;
    ADD_FAILURE() << "the modal " << what_ << " stayed open " << limit_.count() << " ms after its answer";
    Dismiss(answered_);
    return;
  }
  if (acting_) return;  // the answer runs (and may wait on a dialog of its own)
  if (QWidget* modal = QApplication::activeModalWidget()) {
    QPointer<QWidget> watched(modal);
    acting_ = true;
    const bool taken = take_(modal);
    acting_ = false;
    if (taken) {
      fired_ = true;
      answered_ = watched;
      since_.restart();
      return;
    }
  }
  if (since_.elapsed() < limit_.count()) return;
  timer_.stop();
  timed_out_ = true;
  ADD_FAILURE() << "no modal " << what_ << " within " << limit_.count() << " ms";
  Dismiss(QApplication::activeModalWidget());
}

void ModalAnswer::ChooseFile(QFileDialog* dialog, const QString& file) {
  const QFileInfo info(file);
  dialog->setDirectory(info.absolutePath());
  dialog->selectFile(info.fileName());
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (name == nullptr) {
    ADD_FAILURE() << "the file dialog has no name field";
    dialog->reject();
    return;
  }
  name->setText(info.fileName());
  static_cast<QDialog*>(dialog)->accept();  // the dialog's own accept, as its button runs it
  if (dialog->isVisible()) {
    ADD_FAILURE() << "the file dialog did not take " << file.toStdString() << " (it chose "
                  << dialog->selectedFiles().join(QLatin1Char('|')).toStdString() << ")";
    dialog->reject();
  }
}

}  // namespace vgui::testkit
