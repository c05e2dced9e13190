// The texts of a value row as the value list shows them, in its four columns: the time
// ("hh:nn:ss  ddmmmyy"; "Ошибка" for time 0), the value (the shared value text with the
// program's decimal separator; "Error" for time 0, nothing for a gap row or a row without a value), the core's text
// of the attribute word, and when the value was written (nothing for a gap row).
#pragma once

#include <QString>
#include <QStringList>

#include "tools/Quarvis/value_rows.h"

namespace vgui {
class TVolmora;
}

namespace quarvis {

// The column of the values.
inline constexpr int kValueColumn = 1;

// The column captions.
const QStringList& ValueCaptions();
// The text of `row` in `column`; `db` gives the attribute texts.
QString ValueText(const rezitm& row, int column, vgui::TVolmora& db);
// All four.
QStringList ValueTexts(const rezitm& row, vgui::TVolmora& db);

}  // namespace quarvis
