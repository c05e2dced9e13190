// The date prompt "Select date": a date picker, a time picker, the reduced moment as text, OK
// and Cancel, over the program-wide prompt state (components/reports/date_prompt.h). Two modes:
//  - the generation's prompt: made once per generation (today at midnight), shown once per time
//    marker with the marker's kind set in the state by the caller, who titles it and reads the
//    reduced moment from the state; the date in long form with Russian month names, the time
//    picker usable for periods given in seconds;
//  - a marker's prompt: starts from the marker's own moment and kind, is titled by its question,
//    offers the time picker for periods finer than a week, and on OK stores the picked moment
//    reduced to its period in the marker; Cancel leaves the marker as it was.
// In both, OK waits until the operator picks a date or time.
#pragma once

#include <QDialog>

#include "appbase/template_links/time_marker.h"

class QDateEdit;
class QTimeEdit;
class QLabel;
class QPushButton;

namespace vgui {

class TLanguage;

class DatePromptDialog : public QDialog {
  Q_OBJECT

 public:
  // The generation's prompt.
  explicit DatePromptDialog(QWidget* parent = nullptr);
  // The prompt of `marker`, which receives the result on OK; translated by `language`.
  explicit DatePromptDialog(vlinks::dtdef& marker, QWidget* parent = nullptr, TLanguage* language = nullptr);

  QDateEdit* DatePicker() const { return date_; }
  QTimeEdit* TimePicker() const { return time_; }
  QLabel* MomentLabel() const { return label_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DatePromptDialog(vlinks::dtdef* marker, QWidget* parent);
  // The pickers' date and time were chosen (click, change, or in the generation's prompt focus).
  void DateSelected();

  vlinks::dtdef* marker_;  // nullptr: the generation's prompt
  QDateEdit* date_;
  QTimeEdit* time_;
  QLabel* label_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool filling_ = false;
};

}  // namespace vgui
