// The programs the completeness checker starts from its selected row, each with an argument
// vector, never through a shell: the trend viewer Quarvis for a parameter, the meter reader
// Pravik for a device and day, the manual input Gorvanth for a parameter and day (a program of
// its own, not of this system: it may not be installed), and the XML job console VolmoraXML with
// a document. A program is the file of that name in the data folder, else beside Quendal.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace quendal {

struct ToolCall {
  QString program;
  QStringList args;
};

// "OID=<ObjId>".
ToolCall QuarvisCall(uint32_t oid);
// "DEV=<DevId> LP=<days back>".
ToolCall PravikCall(uint32_t devid, int days_back);
// "OID=<ObjId> DATE=<yyyy/mm/dd>".
ToolCall GorvanthCall(uint32_t oid, const QDate& day);
// The document's path as the one argument.
ToolCall ConsoleCall(const QString& document);

// Starts the program without waiting for it. "" when it runs, else the text for the operator: the
// program is not installed (its file is missing), or could not be started and why.
QString RunTool(const QString& data_path, const ToolCall& call);

}  // namespace quendal
