// The trend viewer's time and number texts (see time_texts.h).
#include "tools/Quarvis/time_texts.h"

#include <QDateTime>

#include "components/data/date_text.h"

namespace quarvis {
namespace {


// The mark counts seconds since 1970 in UTC; the date is read after the conversion, so near
// midnight it is the local day.
QDateTime Local(uint32_t mark) { return QDateTime::fromSecsSinceEpoch(mark).toLocalTime(); }

// "ddmmmyy"
QString DayMonthYear(const QDate& d) {
  // Day and year are padded to two digits: 5 March 2024 gives "05", the month name and "24".
  return QStringLiteral("%1%2%3")
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(vgui::ShortMonthName(d.month()))
      .arg(d.year() % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString ListTime(uint32_t mark) {
  QDateTime t = Local(mark);
  return t.time().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + DayMonthYear(t.date());
}

QString PivotTime(uint32_t mark, bool seconds) {
  QDateTime t = Local(mark);
  return t.time().toString(seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm")) + QLatin1Char(' ') +
         DayMonthYear(t.date());
}

// Case matters in the format: MM is the month, mm the minutes.
QString StampTime(uint32_t mark) { return Local(mark).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")); }

// Written without slashes or colons, which file names can't hold everywhere. It stops at minutes,
// so two calls within one minute give the same text.
QString FileStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd HH mm")); }

}  // namespace quarvis
