// The jobs of the XML job console: the kind of a loaded document, and for each operation the
// core's action, what it reads, the file it writes under the data path, where the console goes
// when it is done, and the text that tells the operator how a job that did not finish ended.
#pragma once

#include <libxml/tree.h>

#include <QString>

namespace volmoraxml {

// The kind of a job document's root: 0 none, -1 not a "volmoraxml" element; otherwise its first
// child element decides (its second when the first is a "log"): 1 "query", 2 "profile",
// 3 "data", -2 any other (or none).
int GetJobKind(xmlNodePtr root);

enum class Operation { kGetConfig, kGetData, kPravik, kRefresh, kDelData, kSetConfig, kPutData };

struct OperationInfo {
  Operation operation;
  int action;             // the core's XML job action
  bool reads_job;         // the job file is the input (else none)
  const char* output;     // the result file below the data path; nullptr: the export dialog's
  int from_state;         // where the operation starts
  int next_state;         // where the console goes when the job has run
  bool breakable;         // runs in the running state, where Break stops it
  bool result_is_job;     // the result document becomes the loaded job
  int right;              // the right the user needs (0: none)
};

const OperationInfo& InfoOf(Operation operation);

// A file below the data path: data path + "/" + relative.
QString DataFile(const QString& data_path, const char* relative);
// The start page, "<data path>/VolmoraXML.htm".
QString StartPageFile(const QString& data_path);
// The export's result file in the folder chosen in the export dialog.
QString ExportFile(const QString& folder);

// The status text of a job's completion code: empty when it did everything (1), else what
// happened.
QString CompletionText(int code);

}  // namespace volmoraxml
