// The started programs and their arguments (see tool_start.h).
#include "tools/Quendal/tool_start.h"

#include <QFileInfo>

#include "components/data/unit_routines.h"

namespace quendal {

// Builds the program name and argument list for each tool, then resolves the name to a file and
// starts it, turning either kind of failure into a text for the operator.
ToolCall QuarvisCall(uint32_t oid) { return {QStringLiteral("Quarvis"), {QStringLiteral("OID=%1").arg(oid)}}; }

ToolCall PravikCall(uint32_t devid, int days_back) {
  return {QStringLiteral("Pravik"), {QStringLiteral("DEV=%1").arg(devid), QStringLiteral("LP=%1").arg(days_back)}};
}

ToolCall GorvanthCall(uint32_t oid, const QDate& day) {
  return {QStringLiteral("Gorvanth"),
          {QStringLiteral("OID=%1").arg(oid), QStringLiteral("DATE=%1").arg(day.toString(QStringLiteral("yyyy/MM/dd")))}};
}

ToolCall ConsoleCall(const QString& document) { return {QStringLiteral("VolmoraXML"), {document}}; }

QString RunTool(const QString& data_path, const ToolCall& call) {
  const QString file = vgui::ProgramFile(call.program, data_path);
  // Checked before starting, so that a missing program gets its own message with the path that was
  // tried.
  if (!QFileInfo(file).isFile()) {
    return QStringLiteral("Программа %1 не установлена: нет файла %2").arg(call.program, file);
  }
  QString message;
  if (!vgui::RunProgram(QStringList{file} + call.args, message)) {
    return QStringLiteral("Программа %1 не запущена: %2").arg(call.program, message);
  }
  // An empty text is the sign of success.
  return {};
}

}  // namespace quendal
