// The command line's keys (see keys.h).
#include "tools/Pravik/keys.h"

#include "components/data/unit_routines.h"

namespace pravik {
namespace {

// Reads the command line's items into a Keys value: ParseKeys looks for the four keys in every
// argument, and NumberOf and BooleanText convert what it finds. A later argument overrides an
// earlier one.
template <class T>
std::optional<T> NumberOf(const QString& text) {
  bool ok = false;
  qlonglong v = text.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

bool BooleanText(const QString& text) {
  const QString t = text.trimmed();
  return t == QLatin1String("1") || t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
         t.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
}

Keys ParseKeys(const QStringList& args) {
  Keys k;
  for (const QString& a : args) {
    const QString dev = vgui::GetKeyValue(a, QStringLiteral("DEV"));
    // Text that is no number leaves dev unset, even when an earlier argument had set it.
    if (!dev.isEmpty()) k.dev = NumberOf<int>(dev);
    const QString lp = vgui::GetKeyValue(a, QStringLiteral("LP"));
    // Unlike DEV, a malformed number still counts as given: LP=abc means one day.
    if (!lp.isEmpty()) k.lp = NumberOf<int>(lp).value_or(1);
    const QString handle = vgui::GetKeyValue(a, QStringLiteral("HANDLE"));
    if (!handle.isEmpty()) k.handle = NumberOf<int64_t>(handle);
    const QString autorun = vgui::GetKeyValue(a, QStringLiteral("AUTORUN"));
    if (!autorun.isEmpty()) k.autorun = BooleanText(autorun);
  }
  return k;
}

}  // namespace pravik
