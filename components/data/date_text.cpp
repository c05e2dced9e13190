// The operator programs' form of a moment (see date_text.h).
#include "components/data/date_text.h"

namespace vgui {

// Turns marks and dates into display text by fixed patterns; a mark becomes local time first, and
// DayMonthText takes its month from ShortMonthName's table.
QString DateTimeText(const QDateTime& local) { return local.toString(QStringLiteral("dd.MM.yyyy hh:mm")); }

QString MarkDateTimeText(uint32_t mark) { return DateTimeText(QDateTime::fromSecsSinceEpoch(mark)); }

QString ShortMonthName(int month) {
  static const char* const kMonths[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                          "июл", "авг", "сен", "окт", "ноя", "дек"};
  // An invalid QDate has month 0 and gets an empty name here instead of an index of -1.
  return month >= 1 && month <= 12 ? QString::fromUtf8(kMonths[month - 1]) : QString();
}

QString DayMonthText(const QDate& date) {
  return QStringLiteral("%1 %2").arg(date.day(), 2, 10, QLatin1Char('0')).arg(ShortMonthName(date.month()));
}

}  // namespace vgui
