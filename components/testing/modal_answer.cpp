// The answer to a modal dialog under test (see modal_answer.h).
#include "components/testing/modal_answer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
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

void ModalAnswer::Tick() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (take_(modal)) {
      timer_.stop();
      fired_ = true;
      return;
    }
  }
  if (since_.elapsed() < limit_.count()) return;
  timer_.stop();
  timed_out_ = true;
  ADD_FAILURE() << "no modal " << what_ << " within " << limit_.count() << " ms";
  // The command under test waits in exec() on whatever is open: it goes on.
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
    dialog->reject();
  } else if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
  }
}

}  // namespace vgui::testkit
