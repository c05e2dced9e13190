// A prompter for tests: answers message boxes, text questions and logon dialogs from queues set
// beforehand and records every call. It is the current prompter for its lifetime. With no answer
// queued, a box gets its escape answer (OK for an OK box, No or Cancel for a question), a text
// question and a logon are cancelled.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "components/app/prompter.h"

namespace vgui::testkit {

class ScriptedPrompter : public Prompter {
 public:
  struct Call {
    QString kind;  // "ask", "text" or "logon"
    QString title;
    QString text;  // the message, the label, or the logon prompt
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;  // of a box
  };

  ScriptedPrompter();
  ~ScriptedPrompter() override;

  void AnswerButton(QMessageBox::StandardButton button) { buttons_.push_back(button); }
  void AnswerText(std::optional<QString> text) { texts_.push_back(std::move(text)); }
  void AnswerLogon(const QString& user, const QString& password) { logons_.push_back({{user, password}}); }
  void CancelLogon() { logons_.push_back(std::nullopt); }

  const std::vector<Call>& Calls() const { return calls_; }
  // The calls of one kind.
  std::vector<Call> CallsOf(const QString& kind) const;
  void ClearCalls() { calls_.clear(); }

  QMessageBox::StandardButton Ask(const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                                  Icon icon, QMessageBox::StandardButton default_button = QMessageBox::NoButton) override;
  std::optional<QString> AskText(const QString& title, const QString& label, const QString& initial) override;
  bool Logon(const QString& prompt, QString* user, QString* password) override;

 private:
  std::vector<Call> calls_;
  std::deque<QMessageBox::StandardButton> buttons_;
  std::deque<std::optional<QString>> texts_;
  std::deque<std::optional<std::pair<QString, QString>>> logons_;
};

}  // namespace vgui::testkit
