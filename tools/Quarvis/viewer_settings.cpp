// The trend viewer's depths, settings text and command-line keys (see viewer_settings.h).
#include "tools/Quarvis/viewer_settings.h"

#include <QDateTime>

#include "components/data/unit_routines.h"
#include "platform/core/volmora.h"

namespace quarvis {

// 0 and 999 are special items and must be sorted out before the month arithmetic. For 5 March
// 2024, 0 gives 4 March, 1 gives 1 February and 12 gives 1 March 2023.
uint32_t DepthStart(int months, uint32_t today) {
  if (months == 0) return ReduceSecond(today, 1, -1);
  if (months == 999) return 0;
  return ReduceSecond(today, 2, -months);
}

uint32_t DepthEnd(uint32_t today) { return ReduceSecond(today, 1, 1); }

uint32_t Today() { return ReduceSecond(static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()), 1, 0); }

ViewerSettings ReadSettings(const QString& text) {
  ViewerSettings s;
  bool ok = false;
  const QString depth = vgui::GetKeyValue(text, QStringLiteral("DEPTH"));
  const int d = depth.toInt(&ok);
  // The depth is an index into kDepths, so only 0 to 7 pass.
  if (ok && d >= 0 && d < kDepthCount) s.depth = d;
  const QString noinfo = vgui::GetKeyValue(text, QStringLiteral("NOINFO"));
  const int n = noinfo.toInt(&ok);
  // toInt sets ok afresh, so a bad DEPTH doesn't affect NOINFO; text that is no number keeps the
  // default.
  if (ok) s.noinfo = n != 0;
  return s;
}

QString SettingsText(const ViewerSettings& settings) {
  return QStringLiteral("DEPTH=%1 NOINFO=%2").arg(settings.depth).arg(settings.noinfo ? 1 : 0);
}

// Arguments are taken in order and a later valid value replaces an earlier one, while one that
// can't be read leaves it as it was.
StartKeys ReadStartKeys(const QStringList& arguments) {
  StartKeys keys;
  for (const QString& a : arguments) {
    bool ok = false;
    const QString handle = vgui::GetKeyValue(a, QStringLiteral("HANDLE"));
    if (!handle.isEmpty()) {
      const quint64 h = handle.toULongLong(&ok);
      if (ok) keys.handle = h;
    }
    const QString oid = vgui::GetKeyValue(a, QStringLiteral("OID"));
    if (!oid.isEmpty()) {
      const uint32_t o = oid.toUInt(&ok);
      if (ok) keys.oid = o;
    }
    for (auto [key, slot] : {std::pair{QStringLiteral("FROM"), &keys.from}, std::pair{QStringLiteral("TO"), &keys.to}}) {
      const QString text = vgui::GetKeyValue(a, key);
      if (text.isEmpty()) continue;
      const uint32_t mark = vgui::ScanDateStr(text);
      // A mark of 0 stands for no date, so the optional stays empty unless an earlier argument
      // filled it.
      if (mark != 0) *slot = mark;
    }
  }
  return keys;
}

}  // namespace quarvis
