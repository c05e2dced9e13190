// The user editor's form: the list of users and the fields of the chosen one (name, short name,
// password, rights boxes, active flag) over UserEditorModel, with New, Edit, Save and Cancel.
// Two styles: the operator's (Russian captions, all seven rights boxes) and the English one with
// the first four boxes (configuration, users, templates, reports); the rights a style does not
// show stay as the user has them. Save asks `may_save` for the right at the moment of writing
// and shows the core's answer; the password is never shown. A program puts the form into a
// window of its own (the shell's child window, UserDialog).
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "components/users/user_editor_model.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vgui {

class UserEditorForm : public QWidget {
  Q_OBJECT

 public:
  enum class Style { kOperator, kEnglishFourBoxes };
  // True when the user may be written now (asking for a logon or saying why not is its job).
  using SaveCheck = std::function<bool()>;

  UserEditorForm(Style style, SaveCheck may_save, QWidget* parent = nullptr);

  // Reads the users again and shows the first.
  void Reload();

  UserEditorModel& Model() { return model_; }
  QTreeWidget* List() const { return list_; }
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* ShortNameEdit() const { return short_name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  // The rights box `i` of the style (the model's box `i`).
  QCheckBox* Box(int i) const { return boxes_[static_cast<size_t>(i)]; }
  QCheckBox* ExistBox() const { return exist_; }
  QPushButton* NewButton() const { return new_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The core call Save uses (tests put a recording one in front of the core's).
  AddUserCall add_user = CoreAddUser();

 private:
  struct Texts;
  static const Texts& TextsOf(Style style);

  void FillList();
  void ShowUser();
  void UpdateControls();
  void OnSave();

  const Texts& texts_;
  SaveCheck may_save_;
  UserEditorModel model_;
  bool showing_ = false;  // fields being filled from the model: no write-back
  QTreeWidget* list_;
  QLineEdit* name_;
  QLineEdit* short_name_;
  QLineEdit* password_;
  std::vector<QCheckBox*> boxes_;
  QCheckBox* exist_;
  QPushButton* new_;
  QPushButton* edit_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace vgui
