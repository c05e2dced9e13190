// Date pickers of the windowed programs show dates the operators' way, whatever the machine's
// locale: Russian month and day names (in the calendar too) and a fixed form of the date.
#pragma once

class QDateTimeEdit;
class QString;

namespace vgui {

// Gives `edit` Qt's Russian locale (its calendar popup's too) and the display form `format`
// (a QDateTime format such as "dd.MM.yyyy").
void RussianDates(QDateTimeEdit* edit, const QString& format);

}  // namespace vgui
