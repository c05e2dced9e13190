// The process's prompter, the widget prompter, the standard error box and the command guard.
#include "components/app/prompter.h"

#include <QApplication>
#include <QAbstractButton>
#include <QInputDialog>
#include <utility>
#include <exception>

#include "components/app/logon_dialog.h"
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

}  // namespace

void Prompter::Message(const QString& title, const QString& text, Icon icon) {
  Ask(title, text, QMessageBox::Ok, icon);
}

QMessageBox::StandardButton WidgetPrompter::Ask(const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons, Icon icon,
                                                QMessageBox::StandardButton default_button) {
  QMessageBox box(BoxIcon(icon), title, text, buttons, QApplication::activeWindow());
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
  bool ok = false;
  QString text = QInputDialog::getText(QApplication::activeWindow(), title, label, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

bool WidgetPrompter::Logon(const QString& prompt, QString* user, QString* password) {
  LogonDialog dialog(prompt, QApplication::activeWindow());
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
