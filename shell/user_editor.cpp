// The user editor (see user_editor.h).
#include "shell/user_editor.h"

#include <QVBoxLayout>

#include "platform/core/volmora.h"

namespace stavlin {

UserEditor::UserEditor(ShellHost& host, QWidget* parent) : ShellChild(host, parent) {
  setObjectName(QStringLiteral("FormEditUsr"));
  setWindowTitle(QStringLiteral("Редактирование пользователей"));
  auto* layout = new QVBoxLayout(this);
  // The form is a child of this window, so the captured pointer stays valid as long as the form
  // lives.
  form_ = new vgui::UserEditorForm(
      vgui::UserEditorForm::Style::kOperator,
      [this] { return host_.RequireRight(rtUsers, QStringLiteral("Нет прав администрирования пользователей")); }, this);
  layout->addWidget(form_);
  // Fills the user list at once, before the window is shown.
  form_->Reload();
}

// Losing other rights does not matter here: rtUsers alone decides.
bool UserEditor::RightsChanged(int rights) { return (rights & rtUsers) != 0; }

}  // namespace stavlin
