// The user editor, a child window of the shell: the shared user editor form in the operator's
// style. It needs the right to administer users: the main window opens it only for a user who
// holds it and closes it when the rights no longer do; Save checks the right again at the moment
// of writing, asking for the logon when it is missing.
#pragma once

#include "components/users/user_editor_form.h"
#include "shell/child_windows.h"

namespace stavlin {

class UserEditor : public ShellChild {
  Q_OBJECT

 public:
  explicit UserEditor(ShellHost& host, QWidget* parent = nullptr);

  bool RightsChanged(int rights) override;

  vgui::UserEditorForm* Form() const { return form_; }

 private:
  vgui::UserEditorForm* form_;
};

}  // namespace stavlin
