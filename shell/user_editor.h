// The user editor, a child window of the shell: the list of users and the fields of the chosen
// one over UserEditorModel. It needs the right to administer users: the main window opens it
// only for a user who holds it and closes it when the rights no longer do; Save checks the
// right again at the moment of writing.
#pragma once

#include <array>

#include "shell/child_windows.h"
#include "shell/user_editor_model.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace stavlin {

class UserEditor : public ShellChild {
  Q_OBJECT

 public:
  explicit UserEditor(ShellHost& host, QWidget* parent = nullptr);

  bool RightsChanged(int rights) override;

  // Reads the users again (OnActivate).
  void Reload();

  UserEditorModel& Model() { return model_; }
  QTreeWidget* List() const { return list_; }
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* ShortNameEdit() const { return short_name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QCheckBox* Box(int i) const { return boxes_[i]; }
  QCheckBox* ExistBox() const { return exist_; }
  QPushButton* NewButton() const { return new_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The core call Save uses (tests put a recording one in front of the core's).
  AddUserCall add_user = CoreAddUser();

 private:
  void FillList();
  void ShowUser();
  void UpdateControls();
  void OnSave();

  UserEditorModel model_;
  bool showing_ = false;  // fields being filled from the model: no write-back
  QTreeWidget* list_;
  QLineEdit* name_;
  QLineEdit* short_name_;
  QLineEdit* password_;
  std::array<QCheckBox*, kRightsBoxes> boxes_{};
  QCheckBox* exist_;
  QPushButton* new_;
  QPushButton* edit_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace stavlin
