// Screenshots of windows into the folder of $VOLMORA_SHOTS.
#include "components/app/screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace vgui {

QString SaveScreenshot(QWidget* window, const QString& name) {
  QString folder = qEnvironmentVariable(kShotsVariable);
  if (folder.isEmpty() || window == nullptr) return {};
  QString file = name;
  file.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
  // The separators are already replaced, so "../a" has become ".._a" and stays one name inside the
  // folder; an empty or bare dot name is saved as window.png.
  if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String("..")) file = QStringLiteral("window");
  if (!QDir().mkpath(folder)) return {};
  QString path = QDir(folder).filePath(file + QStringLiteral(".png"));
  // grab() renders the widget itself, and a failed save gives the empty string.
  return window->grab().save(path, "PNG") ? path : QString();
}

}  // namespace vgui
