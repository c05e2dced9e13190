// The date prompt "Select date": a date picker (long format, Russian month names), a time picker
// usable only for markers whose period is given in seconds, the reduced moment as text, OK and
// Cancel. It shows and changes the program-wide prompt state (shell/reports/date_prompt.h): made
// once per generation, shown once per time marker with the marker's kind set in the state.
#pragma once

#include <QDialog>

class QDateEdit;
class QTimeEdit;
class QLabel;
class QPushButton;

namespace stavlin {

class DatePromptDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DatePromptDialog(QWidget* parent = nullptr);

  QDateEdit* DatePicker() const { return date_; }
  QTimeEdit* TimePicker() const { return time_; }
  QLabel* MomentLabel() const { return label_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The pickers' date and time were chosen (click, change or focus entry).
  void DateSelected();

  QDateEdit* date_;
  QTimeEdit* time_;
  QLabel* label_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool filling_ = false;
};

}  // namespace stavlin
