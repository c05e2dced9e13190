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
  switch (column) {
    case 0: return row.Time == 0 ? QStringLiteral("Ошибка") : ListTime(row.Time);
    case 1:
      if (row.Time == 0) return QStringLiteral("Error");
      return gap || std::isnan(row.Value) ? QString() : vgui::FormatFloat(row.Value, 6);
    case 2: return row.Time == 0 ? QString() : db.Attr2Str(row.Attr);
    case 3: return row.Time == 0 || gap ? QString() : ListTime(row.Entered);
    default: return {};
  }
}

QStringList ValueTexts(const rezitm& row, vgui::TVolmora& db) {
  QStringList texts;
  for (int c = 0; c < ValueCaptions().size(); ++c) texts << ValueText(row, c, db);
  return texts;
}

}  // namespace quarvis
