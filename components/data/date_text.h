// The one form in which the operator programs show a moment: the short date and time of the
// system's language ("16.12.2026 20:18"), whatever locale the machine has; and the operators'
// three-letter month names of the forms' "dd mmm" ("05 мар").
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace vgui {

// A local date and time.
QString DateTimeText(const QDateTime& local);
// A time mark as local date and time.
QString MarkDateTimeText(uint32_t mark);

// The three-letter name of `month` (1..12): "янв", "фев", "мар", "апр", "май", "июн", "июл",
// "авг", "сен", "окт", "ноя", "дек" (the language's own abbreviations run to four letters and a
// dot, too wide for a day's column).
QString ShortMonthName(int month);
// "dd mmm" of a date: "05 мар".
QString DayMonthText(const QDate& date);

}  // namespace vgui
