// The list links and the start of the trend viewer (see trend_viewer.h).
#include "tools/Tolmen/trend_viewer.h"

#include "components/data/unit_routines.h"

namespace tolmen {
namespace {

constexpr char kMarker[] = "QUARVIS?";
constexpr int kKeysRead = 100;

std::optional<int> Number(const QString& text) {
  bool ok = false;
  int n = text.toInt(&ok);
  return ok ? std::optional<int>(n) : std::nullopt;
}

}  // namespace

std::optional<LinkKeys> ReadQuarvisLink(const QString& url) {
  int at = url.indexOf(QLatin1String(kMarker));
  if (at < 0) return std::nullopt;
  const QString keys = url.mid(at + static_cast<int>(sizeof kMarker) - 1, kKeysRead);
  std::optional<int> oid = Number(vgui::GetKeyValue(keys, QStringLiteral("OID")));
  if (!oid) return std::nullopt;
  LinkKeys out{*oid, std::nullopt};
  const QString did = vgui::GetKeyValue(keys, QStringLiteral("DID"));
  if (!did.isEmpty()) {
    out.did = Number(did);
    if (!out.did) return std::nullopt;
  }
  return out;
}

QStringList TrendViewerArguments(const LinkKeys& keys) {
  QStringList args{QStringLiteral("OID=%1").arg(keys.oid)};
  if (keys.did) args << QStringLiteral("DID=%1").arg(*keys.did);
  return args;
}

bool StartTrendViewer(const QString& data_folder, const QString& own_folder, const QStringList& arguments,
                      QString* message) {
  QStringList argv{vgui::ProgramFile(QStringLiteral("Quarvis"), data_folder, own_folder)};
  argv << arguments;
  QString text;
  bool started = vgui::RunProgram(argv, text);
  if (message != nullptr) *message = text;
  return started;
}

}  // namespace tolmen
