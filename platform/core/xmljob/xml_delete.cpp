// XML job action 7: the archive values of the parameters a query document names are deleted
// over their intervals, with Current and Trend2 kept in step. A parameter needs an interval
// (FROM=/TO= or the document's from/to): a job without one deletes nothing.
#include <string>

#include "platform/core/archive/archive.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/xmljob/job_selection.h"

using namespace vcommon;

namespace vcore::xmljob {

int DeleteData(Job& job) {
  Selection selection;
  int code = SelectParameters(job, SelectHow{false, true}, &selection);
  int data = code == kDone ? job.DataHandle() : 0;
  if (code == kDone && data == 0) code = kDbFailure;
  job.SetStatus("Удаление данных");
  int64_t total = 0;
  for (const Selected& s : selection.params) {
    if (code != kDone || !job.Tick()) break;
    auto c = odbc::LockConnection(data);
    if (!c) {
      code = kDbFailure;
      break;
    }
    odbc::Statement st(c->conn);
    int64_t deleted = 0;
    if (!archive::DeleteValues(c->conn, st, s.param.id, s.from, s.to, &deleted)) {
      job.Error("удаление значений параметра " + std::to_string(s.param.id) + ": " + c->conn.Error());
      code = kDbFailure;
      break;
    }
    total += deleted;
  }
  job.Info("удалено " + std::to_string(total) + " значений " + std::to_string(selection.params.size()) +
           " параметров");
  job.WriteProtocol();
  return Finish(job, code);
}

}  // namespace vcore::xmljob
