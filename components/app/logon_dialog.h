// The logon dialog of the operator programs, and the core's logon hook that shows it: the core's
// GetRights asks the current prompter (prompter.h) for a name and a password through it, on
// whatever thread wants the logon; the dialog itself is always shown on the GUI thread.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>

class QLineEdit;
class QLabel;

namespace vgui {

class LogonDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LogonDialog(const QString& prompt, QWidget* parent = nullptr);
  QString User() const;
  QString Password() const;

 private:
  QLabel* prompt_;
  QLineEdit* user_;
  QLineEdit* password_;
};

// The core's LogonPrompt: asks CurrentPrompter().Logon and copies the answers (cut to size - 1
// bytes at a character boundary). `context` is not read. Called on the GUI thread it asks
// directly; called on another thread it posts the question to the GUI thread and waits for the
// answer there (the GUI thread must keep its event loop running, never wait for that thread).
int PrompterLogon(void* context, const char* prompt, char* user, char* password, size_t size);

}  // namespace vgui
