// The date prompt (see date_prompt_dialog.h).
#include "components/reports/date_prompt_dialog.h"

#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "components/lang/tlanguage.h"
#include "components/widgets/date_edits.h"
#include "components/reports/date_prompt.h"

namespace vgui {
namespace {

vcommon::SYSTEMTIME ToSystem(const QDate& d, const QTime& t) {
  vcommon::SYSTEMTIME s{};
  s.wYear = static_cast<uint16_t>(d.year());
  s.wMonth = static_cast<uint16_t>(d.month());
  s.wDay = static_cast<uint16_t>(d.day());
  // Qt counts Monday as 1 to Sunday as 7, while SYSTEMTIME has Sunday as 0. The remainder turns 7
  // into 0 and leaves the other days as they are.
  s.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
  s.wHour = static_cast<uint16_t>(t.hour());
  s.wMinute = static_cast<uint16_t>(t.minute());
  s.wSecond = static_cast<uint16_t>(t.second());
  s.wMilliseconds = static_cast<uint16_t>(t.msec());
  return s;
}

}  // namespace

// Builds the widgets for both modes; the two public constructors delegate here, and a null
// `marker` means the generation's prompt. Only the pointer is kept, so the marker must outlive the
// dialog.
DatePromptDialog::DatePromptDialog(vlinks::dtdef* marker, QWidget* parent) : QDialog(parent), marker_(marker) {
  setObjectName(QStringLiteral("FormGetDate"));
  setWindowTitle(QStringLiteral("Select date"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* pickers = new QHBoxLayout;
  date_ = new QDateEdit(this);
  date_->setObjectName(QStringLiteral("DTPicker1"));
  date_->setCalendarPopup(true);
  time_ = new QTimeEdit(this);
  time_->setObjectName(QStringLiteral("DTPicker2"));
  time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  // The generation's prompt shows the date in its long form, a marker's prompt in the short one;
  // both with Russian month names, in the calendar too.
  vgui::RussianDates(date_, marker_ == nullptr ? QStringLiteral("d MMMM yyyy 'г.'") : QStringLiteral("dd.MM.yyyy"));
  time_->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  pickers->addWidget(date_, 2);
  pickers->addWidget(time_, 1);
  layout->addLayout(pickers);
  label_ = new QLabel(QStringLiteral("(date not selected)"), this);
  label_->setObjectName(QStringLiteral("Label1"));
  layout->addWidget(label_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("OK"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, [this] {
    // The marker is written before accept(), so a caller that sees the dialog accepted already
    // finds the new moment in it. Cancel goes straight to reject() and never reaches this.
    if (marker_ != nullptr) reports::AcceptMarkerPrompt(reports::PromptState(), *marker_);
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the pickers are set up, so setting their formats above cannot count as a
  // selection.
  connect(date_, &QDateEdit::dateChanged, this, [this] { DateSelected(); });
  connect(time_, &QTimeEdit::timeChanged, this, [this] { DateSelected(); });
}

DatePromptDialog::DatePromptDialog(QWidget* parent) : DatePromptDialog(nullptr, parent) {
  // Only this mode watches the focus. The change signals stay silent when the operator keeps the
  // offered date, so entering a picker counts as choosing what it shows.
  date_->installEventFilter(this);
  time_->installEventFilter(this);
  // Made: today at midnight, reduced with the kind now in force.
  auto& state = reports::PromptState();
  // Resets the shared state, so a choice made in an earlier generation is not carried over as
  // selected.
  reports::CreatePrompt(state, ToSystem(QDate::currentDate(), QTime(0, 0)));
  label_->setText(state.label);
}

DatePromptDialog::DatePromptDialog(vlinks::dtdef& marker, QWidget* parent, TLanguage* language)
    : DatePromptDialog(&marker, parent) {
  // Runs once the delegated constructor has created the widgets, as there would be nothing to
  // translate before. Without a language the texts stay as built.
  if (language) language->TranslateComponent(this);
}

void DatePromptDialog::showEvent(QShowEvent* event) {
  auto& state = reports::PromptState();
  // Has to come first: it puts the moment to offer into `state.value`, which fills the pickers
  // below.
  const bool time_usable = marker_ ? reports::ActivateMarkerPrompt(state, *marker_) : reports::ActivatePrompt(state);
  // Filling the pickers emits the same change signals as the operator's edits. The flag makes
  // DateSelected ignore them; otherwise showing the prompt would already mark a date as selected.
  filling_ = true;
  date_->setDate(QDate(state.value.wYear, state.value.wMonth, state.value.wDay));
  time_->setTime(QTime(state.value.wHour, state.value.wMinute, state.value.wSecond));
  filling_ = false;
  time_->setEnabled(time_usable);
  if (marker_) setWindowTitle(QString::fromStdString(marker_->Query));
  else label_->setText(state.label);
  // Runs on each showing, so a dialog shown again for the next marker does not keep OK enabled
  // from the last one.
  ok_->setEnabled(false);
  QDialog::showEvent(event);
}

bool DatePromptDialog::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == date_ || watched == time_) && (event->type() == QEvent::FocusIn)) DateSelected();
  // The event is passed on, so the picker still receives its focus as usual.
  return QDialog::eventFilter(watched, event);
}

void DatePromptDialog::DateSelected() {
  if (filling_) return;
  auto& state = reports::PromptState();
  // SelectDate takes the calendar part of the first argument and the clock part of the second, so
  // the midnight given here does not override the picked time.
  reports::SelectDate(state, ToSystem(date_->date(), QTime(0, 0)), ToSystem(date_->date(), time_->time()));
  label_->setText(state.label);
  ok_->setEnabled(state.ok_enabled);
}

}  // namespace vgui
