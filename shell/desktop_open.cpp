// Opening files the desktop's way (see desktop_open.h).
#include "shell/desktop_open.h"

#include <QDir>
#include <QFileInfo>

#include "components/data/unit_routines.h"

namespace stavlin {

// Starts an executable file itself and gives anything else, folders included, to xdg-open; the
// absolute path begins with "/", so a file name cannot be taken for an option.
bool ShellExec(const QString& file) {
  QFileInfo info(file);
  if (!info.exists()) return false;
  QString message;
  if (info.isFile() && info.isExecutable()) {
    vgui::RunProgram(QStringList{info.absoluteFilePath()}, message);
  } else {
    vgui::RunProgram(QStringList{QStringLiteral("xdg-open"), info.absoluteFilePath()}, message);
  }
  return true;
}

QString HelpFile(const QString& data_path) { return QDir(data_path).filePath(QStringLiteral("help/index.html")); }

}  // namespace stavlin
