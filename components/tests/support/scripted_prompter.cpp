// The scripted prompter of the tests (see scripted_prompter.h).
#include "components/tests/support/scripted_prompter.h"

namespace vgui::testkit {

// Stands in for the operator by registering itself as the current prompter, recording each
// question and then taking the front of the queue for its kind. The queues are independent, so
// answers keep their order only within a kind. The destructor leaves no prompter set and does not
// bring back a previous one, so lifetimes should not overlap.
ScriptedPrompter::ScriptedPrompter() { SetPrompter(this); }
ScriptedPrompter::~ScriptedPrompter() { SetPrompter(nullptr); }

std::vector<ScriptedPrompter::Call> ScriptedPrompter::CallsOf(const QString& kind) const {
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

QMessageBox::StandardButton ScriptedPrompter::Ask(const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons, Icon,
                                                  QMessageBox::StandardButton default_button) {
  calls_.push_back({QStringLiteral("ask"), title, text, default_button});
  // A queued button is returned as it is, without a check that the box offers it.
  if (!buttons_.empty()) {
    auto b = buttons_.front();
    buttons_.pop_front();
    return b;
  }
  // The order decides: Yes, No and Cancel together give Cancel, Yes and No give No.
  for (auto escape : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok}) {
    if (buttons.testFlag(escape)) return escape;
  }
  return QMessageBox::NoButton;
}

std::optional<QString> ScriptedPrompter::AskText(const QString& title, const QString& label, const QString&) {
  calls_.push_back({QStringLiteral("text"), title, label});
  if (texts_.empty()) return std::nullopt;
  auto t = texts_.front();
  texts_.pop_front();
  return t;
}

bool ScriptedPrompter::Logon(const QString& prompt, QString* user, QString* password) {
  calls_.push_back({QStringLiteral("logon"), QString(), prompt});
  if (logons_.empty()) return false;
  auto answer = logons_.front();
  logons_.pop_front();
  // A queued cancel is used up like an answer and leaves user and password untouched.
  if (!answer) return false;
  *user = answer->first;
  *password = answer->second;
  return true;
}

}  // namespace vgui::testkit
