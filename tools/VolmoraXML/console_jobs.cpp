// The console's jobs (see console_jobs.h).
#include "tools/VolmoraXML/console_jobs.h"

#include <cstring>

#include "common/xml/xmljob_texts.h"
#include "components/data/kinds.h"
#include "components/jobdoc/xml_helpers.h"
#include "tools/VolmoraXML/console_states.h"

namespace volmoraxml {
namespace {

// Describes the console's jobs as constant data: InfoOf finds an operation's row in one table, and
// small helpers build the file paths. GetJobKind sorts a loaded document into a kind number, which
// StateOfKind takes to pick the console's state. When a job ends, its completion code becomes a
// text for the operator. Nothing here keeps state between calls, so they may come in any order.
bool Named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A node that is already an element is returned as it is, so a caller moving on must pass
// node->next. Text and comments between elements are skipped.
xmlNodePtr NextElement(xmlNodePtr node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// InfoOf searches by the operation field, so the order matters only for the first row, its
// fallback. An Operation without a row would run with the data of kGetConfig.
constexpr OperationInfo kOperations[] = {
    // operation            action                    job    output                     from      next      break  job    right
    {Operation::kGetConfig, vcommon::kXmlExportConfig, false, "xml/VolmoraCNF.xml", kNoJob, kProfile, false, true, 0},
    {Operation::kGetData, vcommon::kXmlExportData, true, nullptr, kQuery, kData, true, true, 0},
    {Operation::kPravik, vcommon::kXmlPoll, true, "xml/data.xml", kQuery, kData, true, true, vgui::rtPolling},
    {Operation::kRefresh, vcommon::kXmlRecalculate, true, "xml/Refresh result.xml", kQuery, kResult, true, false, 0},
    {Operation::kDelData, vcommon::kXmlDelete, true, "xml/Delete result.xml", kQuery, kResult, true, false, vgui::rtDataEdit},
    {Operation::kSetConfig, vcommon::kXmlReplaceConfig, true, "Logs/Log.xml", kProfile, kNoJob, false, false, vgui::rtConfig},
    {Operation::kPutData, vcommon::kXmlImportData, true, "xml/PutDataLog.xml", kData, kNoJob, true, false, vgui::rtDataEdit},
};

}  // namespace

int GetJobKind(xmlNodePtr root) {
  if (root == nullptr) return 0;
  if (!Named(root, "volmoraxml")) return -1;
  xmlNodePtr first = NextElement(root->children);
  if (Named(first, "log")) first = NextElement(first->next);
  // first is null here when the root is empty or holds only a log.
  return vjobdoc::JobKindOfElement(first);
}

const OperationInfo& InfoOf(Operation operation) {
  for (const OperationInfo& s : kOperations) {
    if (s.operation == operation) return s;
  }
  return kOperations[0];
}

QString DataFile(const QString& data_path, const char* relative) {
  return data_path + QLatin1Char('/') + QString::fromUtf8(relative);
}

QString StartPageFile(const QString& data_path) { return DataFile(data_path, "VolmoraXML.htm"); }

QString ExportFile(const QString& folder) { return folder + QStringLiteral("/data.xml"); }

QString CompletionText(int code) {
  switch (code) {
    case 1: return {};
    case 0: return QStringLiteral("Задание выполнено не полностью: подробности в протоколе результата");
    case -1: return QStringLiteral("Задание не принято: неверная операция, входной или выходной файл либо ключи");
    case -2: return QStringLiteral("Задание не принято: документ не подходит для этой операции, ничего не изменено");
    case -3: return QStringLiteral("Задание не выполнено: ошибка базы данных");
    // The constant is negated to match a completion code. Its value must stay clear of -1 to 3, or
    // this label would collide with another case.
    case -vcommon::kXmlJobAbort: return QStringLiteral("Операция прервана");
    default: return QStringLiteral("Задание завершилось с кодом %1").arg(code);
  }
}

}  // namespace volmoraxml
