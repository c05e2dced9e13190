// The template editor's user editor "Edit users": the shell's user editor logic
// (shell/user_editor_model.h) behind a form with English captions that shows four rights boxes
// (configuration, users, templates, reports) and the active flag. The rights the form does not
// show stay as the user has them, so a user saved here keeps data editing, polling and device
// writing. Passwords are never shown.
#pragma once

#include <QDialog>
#include <array>

#include "shell/user_editor_model.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vgui {
class TLanguage;
}

namespace tavrin {

// The boxes of the editor's form: the first four of the shell's, with their own captions.
inline constexpr int kEditorRightsBoxes = 4;
const std::array<const char*, kEditorRightsBoxes>& EditorRightsCaptions();

class EditorUserDialog : public QDialog {
  Q_OBJECT

 public:
  explicit EditorUserDialog(QWidget* parent = nullptr, vgui::TLanguage* language = nullptr);

  stavlin::UserEditorModel& Model() { return model_; }
  QTreeWidget* List() const { return list_; }
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* ShortNameEdit() const { return short_name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QCheckBox* Box(int i) const { return boxes_[static_cast<size_t>(i)]; }
  QCheckBox* ExistBox() const { return exist_; }
  QPushButton* NewButton() const { return new_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The AddUser the form saves through (the core's unless a test sets another).
  stavlin::AddUserCall add_user = stavlin::CoreAddUser();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Reload();
  void FillList();
  void ShowUser();
  void UpdateControls();
  void OnSave();

  stavlin::UserEditorModel model_;
  bool showing_ = false;
  QTreeWidget* list_;
  QLineEdit* name_;
  QLineEdit* short_name_;
  QLineEdit* password_;
  std::array<QCheckBox*, kEditorRightsBoxes> boxes_{};
  QCheckBox* exist_;
  QPushButton* new_;
  QPushButton* edit_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace tavrin
