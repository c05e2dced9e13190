// The element lists of groups and selectors (see elements.h).
#include "shell/params/elements.h"

#include <QDateTime>
#include <algorithm>
#include <cstdlib>

#include "appbase/configuration/config_objects.h"
#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace stavlin::params {

// Converts the element lists of groups and selectors between their stored form and what the editor
// shows. A group element carries its sign in the id, so lookups by id use the absolute value and
// TakePicked has to keep the sign. ParseGroupFormula closes a number when the next sign or the end
// of the text comes: "+12-34" gives 12, then -34. ComposeGroupFormula writes the same form back,
// while selector elements come from TB_Depend with a time text instead of a sign.
std::vector<int> ParseGroupFormula(const QString& formula) {
  QString text = formula;
  int split = text.indexOf(QStringLiteral(":="));
  if (split >= 0) text = text.left(split);
  std::vector<int> elements{0};
  // A first number without a sign counts as positive.
  QChar sign = QLatin1Char('+');
  for (QChar c : text) {
    if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
      // The sign in force belongs to the number just finished, so it is applied before c replaces
      // it. The last number has no sign after it and is handled below the loop.
      if (sign == QLatin1Char('-')) elements.back() = -elements.back();
      if (elements.back() != 0) elements.push_back(0);
      sign = c;
    } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      // Worked out in 64 bits, since 2147483647 * 10 + 9 does not fit an int.
      long long next = static_cast<long long>(elements.back()) * 10 + (c.unicode() - '0');
      // An id never exceeds 31 bits: a longer number stays at the largest one, never wraps.
      elements.back() = static_cast<int>(std::min<long long>(next, 0x7FFFFFFF));
    }
  }
  if (elements.back() != 0 && sign == QLatin1Char('-')) elements.back() = -elements.back();
  return elements;
}

QString ComposeGroupFormula(const std::vector<Element>& elements) {
  QString out;
  // An id of 0 is written as "+0", which ParseGroupFormula drops again when another number
  // follows.
  for (const Element& e : elements) out += (e.id < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QString::number(std::abs(e.id));
  return out;
}

std::vector<Element> LoadSelectorElements(vgui::TVolmora& cnf, int id) {
  std::vector<Element> out;
  cnf.ExecuteBound(QStringLiteral("SELECT BaseId,DT FROM TB_Depend WHERE ObjId=? ORDER BY DT"), {id});
  while (cnf.Fetch() == 0) {
    auto mark = static_cast<uint32_t>(cnf.GetString(2).toLongLong());
    // Mark 0 becomes "0" and not MarkText's "--", because MarkOf reads "0" back as 0 but refuses
    // "--".
    out.push_back({cnf.GetInt(1), mark == 0 ? QStringLiteral("0") : MarkText(mark)});
  }
  return out;
}

QString ElementName(vgui::TVolmora& cnf, int id) {
  const auto oid = static_cast<uint32_t>(std::abs(id));
  std::optional<vapp::config::Object> o = vapp::config::ReadObject(cnf.Database(), oid);
  if (!o) return QStringLiteral("Неизвестный элемент");
  QString name = QString::fromStdString(o->name);
  if (std::optional<vapp::config::Device> d = vapp::config::DeviceOfParameter(cnf.Database(), oid)) {
    name = QStringLiteral("[") + QString::fromStdString(d->name) + QStringLiteral("] ") + name;
  }
  return name;
}

QString ElementCaption(vgui::TVolmora& cnf, int id, bool selector) {
  QString sign = selector ? QString() : (id < 0 ? QStringLiteral("-") : QStringLiteral("+"));
  return sign + QString::number(std::abs(id)) + QStringLiteral("  ") + ElementName(cnf, id);
}

std::optional<QString> CheckPicked(vgui::TVolmora& cnf, int chosen, int period) {
  std::optional<vapp::config::Object> o = vapp::config::ReadObject(cnf.Database(), static_cast<uint32_t>(chosen));
  if (!o || o->period == period) return std::nullopt;
  return QStringLiteral("Период параметра \"") + QString::fromStdString(o->name) + QStringLiteral("\" не совпадает с заданным");
}

// With old id -12 and chosen 34 the result is -34; an old id of 0 counts as positive.
int TakePicked(int old_id, int chosen) { return old_id < 0 ? -std::abs(chosen) : std::abs(chosen); }

int TimeListStep(int period, int period_list_index) {
  // A list index of 0 is the non-periodic entry and gives no step, so it ends at 1800 seconds like
  // an index outside the list.
  if (period != 0) return period;
  if (period_list_index >= 1 && period_list_index <= 7) return period_list_index;
  return 1800;
}

std::vector<uint32_t> SelectorTimes(uint32_t mark, int step) {
  std::vector<uint32_t> out;
  // The start of the next day, itself not offered: the loop runs while t is below it.
  uint32_t end = ReduceSecond(mark, 1, 1);
  for (uint32_t t = ReduceSecond(mark, 1, 0); t < end;) {
    out.push_back(t);
    uint32_t next = ReduceSecond(t, step, 1);
    // A step that does not move forward would otherwise repeat this loop for ever and fill the
    // memory.
    if (next <= t) break;
    t = next;
  }
  return out;
}

}  // namespace stavlin::params
