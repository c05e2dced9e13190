// XML job action 11, "archive the database": the archive's depths (Time1, Time2) are applied to
// every parameter, then the data database is compacted, on SQLite after a compacted copy was
// written to the installation's archive folder (archive_keep.h).
#include <ctime>
#include <string>

#include "platform/core/archive/archive_keep.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/xmljob/xml_job.h"

using namespace vcommon;

namespace vcore::xmljob {

int ArchiveDatabase(Job& job) {
  int config = job.ConfigHandle();
  int data = config != 0 ? job.DataHandle() : 0;
  auto cnf = odbc::LockConnection(config);
  auto c = odbc::LockConnection(data);
  if (!cnf || !c) {
    job.WriteProtocol();
    return kDbFailure;
  }
  job.SetStatus("Архивирование БД: глубина хранения");
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  archive::KeepCounts counts;
  int code = kDone;
  if (!archive::ApplyDepths(cnf->conn, c->conn, now, &counts, [&] { return job.Tick(); })) {
    job.Error("глубина хранения: " + c->conn.Error());
    code = kDbFailure;
  }
  job.Info("глубина хранения применена к " + std::to_string(counts.parameters) + " параметрам: перенесено во "
           "второй уровень " + std::to_string(counts.packed) + " значений, удалено " + std::to_string(counts.removed));
  if (code == kDone && !job.Aborted()) {
    job.SetStatus("Архивирование БД: сжатие");
    job.Tick();
    std::string backup;
    if (!archive::Compact(c->conn, now, &backup)) {
      job.Error("сжатие базы данных: " + c->conn.Error());
      code = kDbFailure;
    } else {
      job.Info(backup.empty() ? "база данных сжата (копию сервера PostgreSQL делают его средства)"
                              : "база данных сжата, копия: " + backup);
    }
  }
  cnf.lock.unlock();
  c.lock.unlock();
  job.WriteProtocol();
  return Finish(job, code);
}

}  // namespace vcore::xmljob
