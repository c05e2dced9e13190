// The value list's texts (see value_texts.h).
#include "tools/Quarvis/value_texts.h"

#include <cmath>

#include "components/data/tvolmora.h"
#include "components/widgets/format_settings.h"
#include "tools/Quarvis/time_texts.h"

namespace quarvis {

const QStringList& ValueCaptions() {
  static const QStringList captions{QStringLiteral("Метка времени"), QStringLiteral("Значение"),
                                    QStringLiteral("Атрибуты"), QStringLiteral("Внесено в БД:")};
  return captions;
}

QString ValueText(const rezitm& row, int column, vgui::TVolmora& db) {
  const bool gap = row.Attr == kGapAttr;
  // A stored row without a time is an error; a gap row at time 0 is the first period of 1970.
  const bool error = row.Time == 0 && !gap;
  switch (column) {
    case 0: return error ? QStringLiteral("Ошибка") : ListTime(row.Time);
    case kValueColumn:
      if (error) return QStringLiteral("Error");
      return gap ? QString() : vgui::ValueText(row.Value);
    case 2: return error ? QString() : db.Attr2Str(row.Attr);
    case 3: return error || gap ? QString() : ListTime(row.Entered);
    default: return {};
  }
}

QStringList ValueTexts(const rezitm& row, vgui::TVolmora& db) {
  QStringList texts;
  for (int c = 0; c < ValueCaptions().size(); ++c) texts << ValueText(row, c, db);
  return texts;
}

}  // namespace quarvis
