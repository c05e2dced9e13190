// Russian date pickers (see date_edits.h).
#include "components/widgets/date_edits.h"

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QLocale>

namespace vgui {

// Sets the Russian locale on a date edit and on its calendar, which exists only if calendarPopup
// was enabled before the call.
void RussianDates(QDateTimeEdit* edit, const QString& format) {
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  edit->setLocale(russian);
  edit->setDisplayFormat(format);
  if (QCalendarWidget* calendar = edit->calendarWidget()) calendar->setLocale(russian);
}

}  // namespace vgui
