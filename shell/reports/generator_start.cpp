// The detached start of the report generator (see generator_start.h).
#include "shell/reports/generator_start.h"

#include <QFileInfo>
#include <QProcess>

namespace stavlin::reports {

bool StartGenerator(const QString& program, const QStringList& args, QString* error) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(args);
  process.setWorkingDirectory(QFileInfo(program).absolutePath());
  process.setStandardInputFile(QProcess::nullDevice());
  if (process.startDetached()) return true;
  if (error != nullptr) *error = program + QStringLiteral(": ") + process.errorString();
  return false;
}

}  // namespace stavlin::reports
