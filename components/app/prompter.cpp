// The process's prompter, the widget prompter, the standard error box and the command guard.
#include "components/app/prompter.h"

#include <QApplication>
#include <QAbstractButton>
#include <QInputDialog>
#include <QLineEdit>
#include <algorithm>
#include <utility>
#include <exception>

#include "components/app/logon_dialog.h"
#include "components/app/termination.h"
#include "components/lang/ml.h"

namespace vgui {
namespace {

Prompter* g_current = nullptr;

QMessageBox::Icon BoxIcon(Prompter::Icon icon) {
  switch (icon) {
    case Prompter::Icon::kInformation: return QMessageBox::Information;
    case Prompter::Icon::kWarning: return QMessageBox::Warning;
    case Prompter::Icon::kCritical: return QMessageBox::Critical;
    case Prompter::Icon::kQuestion: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// What Escape answers a box with these buttons: Cancel, else No, else its only button.
QMessageBox::StandardButton EscapeAnswer(QMessageBox::StandardButtons buttons) {
  if (buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
  if (buttons & QMessageBox::No) return QMessageBox::No;
  for (const QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Close}) {
    if (buttons == b) return b;
  }
  return QMessageBox::NoButton;
}

}  // namespace

void Prompter::Message(const QString& title, const QString& text, Icon icon) {
  Ask(title, text, QMessageBox::Ok, icon);
}

QMessageBox::StandardButton WidgetPrompter::Ask(const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons, Icon icon,
                                                QMessageBox::StandardButton default_button) {
  // The program is stopping: nobody answers; the box's escape answer stands for the answer.
  if (StopRequested()) return EscapeAnswer(buttons);
  QMessageBox box(BoxIcon(icon), title, text, buttons, DialogOwner());
  if (default_button != QMessageBox::NoButton && buttons.testFlag(default_button)) box.setDefaultButton(default_button);
  // The operators' words on the standard buttons.
  const std::pair<QMessageBox::StandardButton, const char*> kWords[] = {
      {QMessageBox::Yes, "Да"}, {QMessageBox::No, "Нет"}, {QMessageBox::Cancel, "Отмена"}};
  for (const auto& [button, word] : kWords) {
    if (QAbstractButton* b = box.button(button)) b->setText(Tr(word));
  }
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> WidgetPrompter::AskText(const QString& title, const QString& label, const QString& initial) {
  if (StopRequested()) return std::nullopt;
  QInputDialog dialog(DialogOwner());
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setTextValue(initial);
  dialog.setCancelButtonText(Tr("Отмена"));
  // Wide enough for its title, which a narrow dialog's frame would cut: the dialog's layout keeps
  // it as wide as its line edit needs.
  const int width = std::max(300, dialog.fontMetrics().horizontalAdvance(title) + 160);
  if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setMinimumWidth(width);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

bool WidgetPrompter::Logon(const QString& prompt, QString* user, QString* password) {
  if (StopRequested()) return false;
  LogonDialog dialog(prompt, DialogOwner());
  if (dialog.exec() != QDialog::Accepted) return false;
  *user = dialog.User();
  *password = dialog.Password();
  return true;
}

Prompter& CurrentPrompter() {
  static WidgetPrompter widgets;
  return g_current != nullptr ? *g_current : widgets;
}

void SetPrompter(Prompter* prompter) { g_current = prompter; }

QWidget* DialogOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  // Another program's window (the office's, say) has the focus: the program's own main window.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip &&
        w->windowType() != Qt::Desktop) {
      return w;
    }
  }
  return nullptr;
}

QString ProgramTitle() {
  QString title = QApplication::applicationName();
  return title.isEmpty() ? QStringLiteral("Volmora") : title;
}

void ShowError(const QString& text) { CurrentPrompter().Message(ProgramTitle(), text, Prompter::Icon::kCritical); }

bool Guard(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    ShowError(QString::fromUtf8(e.what()));
  }
  return false;
}

}  // namespace vgui
