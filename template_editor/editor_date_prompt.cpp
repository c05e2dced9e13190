// The template editor's date prompt (see editor_date_prompt.h).
#include "template_editor/editor_date_prompt.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "components/data/unit_routines.h"
#include "components/lang/tlanguage.h"
#include "platform/core/volmora.h"

namespace tavrin {

using stavlin::reports::DatePromptState;

// One state for the whole process, made at the first call. showEvent, Picked and the OK handler
// all work on it, so two prompts open at once would overwrite each other's pick.
DatePromptState& EditorPromptUnit() {
  static DatePromptState state;
  return state;
}

// Overwrites what the previous prompt left in kind, value and ok_enabled. The result is false for
// Type 5 and true for Type 6.
bool ActivateEditorPrompt(DatePromptState& state, const vlinks::dtdef& marker) {
  state.kind = marker.Type;
  vcommon::SYSTEMTIME moment{};
  Second2SystemTime(vgui::DateTimeToSecond(marker.Moment), &moment);
  moment.wMilliseconds = 0;
  state.value = moment;
  state.ok_enabled = false;
  return marker.Type > 5;
}

void AcceptEditorPrompt(const DatePromptState& state, vlinks::dtdef& marker) {
  // A copy, because the state is const and SystemTime2Second is given a pointer to a non-const
  // value. The moment was already reduced when Picked ran, so nothing is rounded here.
  vcommon::SYSTEMTIME picked = state.value;
  vlinks::SetMarkerMoment(marker, SystemTime2Second(&picked));
}

namespace {

QDateTime ToQt(const vcommon::SYSTEMTIME& t) {
  return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
}

vcommon::SYSTEMTIME FromQt(const QDate& d, const QTime& t) {
  vcommon::SYSTEMTIME s{};
  s.wYear = static_cast<uint16_t>(d.year());
  s.wMonth = static_cast<uint16_t>(d.month());
  s.wDay = static_cast<uint16_t>(d.day());
  // Qt counts Monday as 1 to Sunday as 7, SYSTEMTIME Sunday as 0 to Saturday as 6: the remainder
  // turns 7 into 0 and leaves the others.
  s.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
  s.wHour = static_cast<uint16_t>(t.hour());
  s.wMinute = static_cast<uint16_t>(t.minute());
  s.wSecond = static_cast<uint16_t>(t.second());
  return s;
}

}  // namespace

// Only a reference to `marker` is kept, so the marker must outlive the dialog.
EditorDatePrompt::EditorDatePrompt(vlinks::dtdef& marker, QWidget* parent, vgui::TLanguage* language)
    : QDialog(parent), marker_(marker) {
  setObjectName(QStringLiteral("FormGetDate"));
  setWindowTitle(QStringLiteral("Select date"));
  date_ = new QDateEdit(this);
  date_->setCalendarPopup(true);
  date_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  time_ = new QTimeEdit(this);
  time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  label_ = new QLabel(QStringLiteral("(date not selected)"), this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  auto* pickers = new QHBoxLayout;
  pickers->addWidget(date_);
  pickers->addWidget(time_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* main = new QVBoxLayout(this);
  main->addLayout(pickers);
  main->addWidget(label_);
  main->addLayout(buttons);

  if (language) language->TranslateComponent(this);

  connect(date_, &QDateEdit::dateChanged, this, &EditorDatePrompt::Picked);
  connect(time_, &QTimeEdit::timeChanged, this, &EditorDatePrompt::Picked);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // The marker is written before accept() ends the dialog, so the caller finds the result in
    // place. Cancel goes straight to reject() and never touches it.
    AcceptEditorPrompt(EditorPromptUnit(), marker_);
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void EditorDatePrompt::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  DatePromptState& state = EditorPromptUnit();
  // Setting the pickers below emits their change signals. Without this flag Picked would take them
  // for a choice by the user, combine the new date with the old time and enable OK.
  showing_ = true;
  const bool time_usable = ActivateEditorPrompt(state, marker_);
  const QDateTime moment = ToQt(state.value);
  date_->setDate(moment.date());
  time_->setTime(moment.time());
  time_->setEnabled(time_usable);
  setWindowTitle(QString::fromStdString(marker_.Query));
  ok_->setEnabled(false);
  showing_ = false;
}

void EditorDatePrompt::Picked() {
  if (showing_) return;
  DatePromptState& state = EditorPromptUnit();
  const vcommon::SYSTEMTIME picked = FromQt(date_->date(), time_->time());
  // The same full moment serves as both date and time argument. The label and OK follow the state
  // afterwards, while the pickers keep showing what the user chose.
  stavlin::reports::SelectDate(state, picked, picked);
  label_->setText(state.label);
  ok_->setEnabled(state.ok_enabled);
}

}  // namespace tavrin
