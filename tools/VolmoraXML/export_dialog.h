// TForm2, the export dialog of the XML job console: which parameters (the job's list or a mask),
// the days, the result folder (with the folder picker), the limit, descriptions and the
// simplified format. Every change of a choice shows the option string, or the inconsistency in
// red with OK disabled; OK accepts the setting (export_options.h).
#pragma once

#include <QDate>
#include <QDialog>

#include "tools/VolmoraXML/export_options.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace volmoraxml {

class TBrowseForFolder;

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  // `folder`: the default result folder (the data path); `today` the day the days count from.
  TForm2(const QString& folder, QWidget* parent = nullptr, QDate today = QDate::currentDate());

  // The choice the controls hold.
  ExportChoice Choice() const;
  // The setting of the last check; the one accepted after OK.
  const ExportSetting& Setting() const { return setting_; }

  // The handlers of the controls (the picker's button too).
  void SetOK();
  void Button1Click();
  void Button3Click();

  TBrowseForFolder* BrowseForFolder1() const { return browse_; }

 private:
  void EnableMask(bool on);

  QDate today_;
  ExportSetting setting_;
  QGroupBox* RadioGroup1;
  QRadioButton *RadioButton1, *RadioButton2;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7, *CheckBox8;
  QDateEdit *DateTimePicker1, *DateTimePicker2;
  QLineEdit* Edit1;
  QPushButton *Button1, *Button2, *Button3;
  QSpinBox* SpinEdit1;
  QLabel* Label4;
  TBrowseForFolder* browse_;
};

}  // namespace volmoraxml
