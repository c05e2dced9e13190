// The properties line of a parameter (see properties.h).
#include "tools/Tolmen/properties.h"

#include <iterator>

#include "appbase/configuration/config_objects.h"

namespace tolmen {

QString KindText(int calc) {
  // The position in this table is the stored Calc value, so reordering the texts would mislabel
  // parameters.
  static const char* const kKinds[] = {"Первичный параметр", "Препроцессор",  "Агрегатирущий параметр",
                                       "Группирование",      "Селектор",      "Параметр ручного ввода"};
  // Checked before indexing: 5 is the last kind, while -1 or 6 gets the fallback text.
  if (calc < 0 || calc >= static_cast<int>(std::size(kKinds))) return QStringLiteral("Неизв.тип параметра");
  return QString::fromUtf8(kKinds[calc]);
}

QString PeriodText(int period) {
  static const char* const kPeriods[] = {"непериодичный", "сутки", "месяц",     "квартал",
                                         "год",           "неделя", "расч.сутки", "расч.месяц"};
  if (period < 0 || period >= static_cast<int>(std::size(kPeriods))) return QString::number(period);
  return QString::fromUtf8(kPeriods[period]);
}

std::optional<Properties> ReadProperties(vgui::TVolmora& db, int oid) {
  db.Open(QStringLiteral("VolmoraCNF"));
  std::optional<vapp::config::Object> o = vapp::config::ReadObject(db.Database(), static_cast<uint32_t>(oid));
  if (!o) return std::nullopt;
  // One call fills in both texts, so neither is searched for placeholders. Calc 1 with Period 1
  // gives "Препроцессор, период [сутки]"; Period 1800, beyond the table, ends the line in
  // "[1800]".
  return Properties{static_cast<int>(o->device), QStringLiteral("%1, период [%2]").arg(KindText(o->calc), PeriodText(o->period))};
}

}  // namespace tolmen
