// The prompter: every message box, question, text question and logon dialog of the windowed
// programs goes through it, so that tests answer them from a script (components/tests/support) and the
// programs show real dialogs (WidgetPrompter). One prompter per process is current; the
// application installs the widget prompter, a test installs its own.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace vgui {

class Prompter {
 public:
  enum class Icon { kInformation, kWarning, kCritical, kQuestion };
  virtual ~Prompter() = default;

  // A message box with the buttons given: the button pressed (Cancel/Escape gives the box's
  // escape button, NoButton when it has none). `default_button` is the one Enter presses (a
  // question that destroys data makes it "No"); NoButton leaves the box's own choice.
  virtual QMessageBox::StandardButton Ask(const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons, Icon icon,
                                          QMessageBox::StandardButton default_button = QMessageBox::NoButton) = 0;
  // A one-line text: the text, or nothing when the user cancels.
  virtual std::optional<QString> AskText(const QString& title, const QString& label, const QString& initial) = 0;
  // The logon dialog: true with the user's name and password, false when cancelled.
  virtual bool Logon(const QString& prompt, QString* user, QString* password) = 0;

  // An OK box.
  void Message(const QString& title, const QString& text, Icon icon = Icon::kInformation);
};

// The real dialogs, parented to the active window.
class WidgetPrompter : public Prompter {
 public:
  QMessageBox::StandardButton Ask(const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                                  Icon icon, QMessageBox::StandardButton default_button = QMessageBox::NoButton) override;
  std::optional<QString> AskText(const QString& title, const QString& label, const QString& initial) override;
  bool Logon(const QString& prompt, QString* user, QString* password) override;
};

// The current prompter (a WidgetPrompter until one is set); SetPrompter(nullptr) restores it.
Prompter& CurrentPrompter();
void SetPrompter(Prompter* prompter);

// The window a box or dialog of the prompter belongs to, and is centred on: the modal dialog up,
// else the active window, else (another program has the focus) the program's first visible
// window; nullptr when the program shows none.
QWidget* DialogOwner();

// The program's name for box titles ("Volmora" when the application has none).
QString ProgramTitle();

// The standard error box of a failing core or database call: the error text under the
// program's name.
void ShowError(const QString& text);

// Runs a command body; a DbError or other exception it throws ends the command and shows its
// text in the standard error box (exceptions must not cross Qt's event loop). True when the body
// ran through.
bool Guard(const std::function<void()>& body);

}  // namespace vgui
