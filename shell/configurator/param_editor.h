// The parameter editor ("Редактирование параметра"): the window over one parameter's state
// (shell/params), with the lists of units, devices and reactions, the set-up of each value kind,
// the base-parameter buttons, the element list of groups and selectors with its pop-up menu and
// in-place start-time editors, and the buttons that check and save.
#pragma once

#include <QDialog>
#include <functional>

#include "shell/params/param_state.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace stavlin {

class BasePicker;

class ParamEditor : public QDialog {
  Q_OBJECT

 public:
  // Edits parameters of `server`'s configuration ("" local); `linked`: that server is reached
  // over a link (no check by the core after a save). `ask_right` asks for the configuration
  // right (with the logon) and tells whether it is held.
  ParamEditor(const QString& server, bool linked, std::function<bool()> ask_right, QWidget* parent = nullptr);

  // The base picker: offered id -> chosen id (0 none) and its name. A BasePicker by default.
  using PickFn = std::function<int(int offered, QString* name)>;
  void SetPicker(PickFn pick) { pick_ = std::move(pick); }

  // Loads parameter `id`; false (the reason shown) when it cannot be read.
  bool Load(int id);
  // Editing allowed (the configuration right held) or only "Редактировать".
  void SetEditable(bool editable);
  // Checks and saves; true when saved.
  bool Apply();
  // The state as the window holds it now.
  params::ParamState State() const;
  bool Modified() const { return modified_; }

  QTreeWidget* Elements() const { return elements_; }
  // The pop-up commands of the element list, by their texts.
  void RunElementCommand(const QString& text);
  // Double-click on the selected element: choose its parameter.
  void PickElement();
  // "@1" or "@2".
  void PickBase(int n);

 public slots:
  void reject() override;

 private:
  void Build();
  void FillLists();
  void SetUpKind();  // FizOrCalcVel
  void FillFunctions(int part);
  void ShowBase(int n);
  void ShowElements();
  void SetCaption(QTreeWidgetItem* item);
  void CloseInPlace();
  void OpenDatePicker();
  void OpenTimeList(const QDate& date);
  void OpenTextEdit();
  void Changed() { modified_ = true; }
  int PeriodCode() const;

  QString server_;
  bool linked_;
  std::function<bool()> ask_right_;
  PickFn pick_;
  BasePicker* picker_ = nullptr;
  params::ParamState state_;
  bool modified_ = false;
  bool loading_ = false;
  std::vector<int> dims_, devices_, reactions_;
  std::vector<int> function_codes_;
  QStringList function_hints_;

  QLabel* id_label_;
  QLabel* times_label_;
  QLineEdit* name_;
  QLineEdit* short_name_;
  QComboBox* dim_;
  QComboBox* kind_;
  QComboBox* type_;
  QComboBox* device_;
  QLineEdit* mem_ind_;
  QComboBox* period_;
  QLineEdit* koeff_;
  QLineEdit* limits_[4];  // Max2, Max1, Min1, Min2
  QComboBox* reacts_[3];  // alarm, warning, normal
  QCheckBox* enable_react_;
  QCheckBox* fill_;
  QLineEdit* fill_val_;
  QCheckBox* store_;
  QCheckBox* correct_mark_;
  QSpinBox* time1_;
  QSpinBox* time2_;
  QSpinBox* count_lim_;
  QSpinBox* hi_count_;
  QCheckBox* round_;
  QSpinBox* decimals_;
  QCheckBox* carry_;
  QCheckBox* round_down_;
  QComboBox* carry_period_;
  QWidget* edit_panel_;
  QGroupBox* device_box_;
  QGroupBox* limits_box_;
  QGroupBox* storage_box_;
  QWidget* calc_panel_;
  QPushButton* base_buttons_[2];
  QLabel* base_labels_[2];
  QComboBox* function_;
  QLineEdit* formula_;
  QTreeWidget* elements_;
  QPushButton* save_;
  QPushButton* cancel_;
  QPushButton* apply_;
  QPushButton* edit_;
  QWidget* in_place_ = nullptr;
  QTreeWidgetItem* in_place_item_ = nullptr;
  int sort_column_ = -1;
  bool sort_up_ = true;
};

}  // namespace stavlin
