// The modal user editor (see user_dialog.h).
#include "components/users/user_dialog.h"

#include <QVBoxLayout>

#include "components/app/prompter.h"
#include "components/lang/tlanguage.h"
#include "platform/core/volmora.h"

namespace vgui {
namespace {

// Hosts the user editor form in a window and gives it this check, which the form runs at every
// save instead of once on opening, so a log-off in between is noticed.
bool CoreAllowsUsers() {
  if ((GetRights("", 1, rtUsers) & rtUsers) == rtUsers) return true;
  ShowError(QStringLiteral("No right to edit users"));
  return false;
}

}  // namespace

UserDialog::UserDialog(QWidget* parent, TLanguage* language) : QDialog(parent) {
  setObjectName(QStringLiteral("FormEditUsr"));
  setWindowTitle(QStringLiteral("Edit users"));
  auto* layout = new QVBoxLayout(this);
  form_ = new UserEditorForm(UserEditorForm::Style::kEnglishFourBoxes, CoreAllowsUsers, this);
  layout->addWidget(form_);
  // Runs last, so that the form and its captions already exist as children of the window.
  if (language) language->TranslateComponent(this);
}

void UserDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  form_->Reload();
}

}  // namespace vgui
