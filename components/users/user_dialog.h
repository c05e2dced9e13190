// The user editor as a modal window "Edit users" for the programs that open it from a menu: the
// form in its English four-box style, translated by the program's TLanguage, reading the users
// each time it is shown. Save needs the right to administer users, asked of the core when the
// user is written ("No right to edit users" when it is missing).
#pragma once

#include <QDialog>

#include "components/users/user_editor_form.h"

namespace vgui {

class TLanguage;

class UserDialog : public QDialog {
  Q_OBJECT

 public:
  explicit UserDialog(QWidget* parent = nullptr, TLanguage* language = nullptr);

  UserEditorForm* Form() const { return form_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  UserEditorForm* form_;
};

}  // namespace vgui
