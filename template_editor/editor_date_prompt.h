// The template editor's date prompt "Select date", asked for each time marker at generation. It
// shares the shell's prompt state and its reduction of a picked moment to the start of the
// marker's period (shell/reports/date_prompt.h), but starts from the marker's own moment, offers
// the time picker for periods finer than a week (TYPE above 5) and stores the result in the
// marker (Mark and Moment). Cancel leaves the marker as it was.
#pragma once

#include <QDialog>

#include "report_generator/links/time_marker.h"
#include "shell/reports/date_prompt.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace vgui {
class TLanguage;
}

namespace tavrin {

// The editor's prompt state: the moment last picked stays from one prompt to the next.
stavlin::reports::DatePromptState& EditorPromptUnit();

// The prompt is shown for `marker`: the moment and kind are the marker's, OK waits for a pick.
// True when the time picker is usable.
bool ActivateEditorPrompt(stavlin::reports::DatePromptState& state, const vlinks::dtdef& marker);
// OK: the marker's Mark is the picked moment reduced to its period, Moment the same as a date.
void AcceptEditorPrompt(const stavlin::reports::DatePromptState& state, vlinks::dtdef& marker);

class EditorDatePrompt : public QDialog {
  Q_OBJECT

 public:
  // `marker` receives the result on OK.
  explicit EditorDatePrompt(vlinks::dtdef& marker, QWidget* parent = nullptr, vgui::TLanguage* language = nullptr);

  QDateEdit* DatePicker() const { return date_; }
  QTimeEdit* TimePicker() const { return time_; }
  QLabel* MomentLabel() const { return label_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Picked();

  vlinks::dtdef& marker_;
  bool showing_ = false;
  QDateEdit* date_;
  QTimeEdit* time_;
  QLabel* label_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace tavrin
