// XML jobs that share their databases (see XmlJobSession in volmora.h).

#include "platform/core/volmora.h"
#include "platform/core/xmljob/xml_job.h"

namespace vcore {
namespace {

// The write-ahead log's size in pages of 4 KiB at which a commit of the session's connection
// copies it into the database (SQLite's own default is 1,000 pages).
constexpr const char* kSessionCheckpoint = "PRAGMA wal_autocheckpoint=16384";

}  // namespace

int XmlJobSession::Run(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback callback,
                       const char* options) {
  int code = xmljob::Run(action, input, output, callback, nullptr, options, nullptr, this);
  if (code == xmljob::kDbFailure) Close();
  return code;
}

int XmlJobSession::Run2(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback2 callback,
                        const char* options, void* context) {
  int code = xmljob::Run(action, input, output, nullptr, callback, options, context, this);
  if (code == xmljob::kDbFailure) Close();
  return code;
}

int XmlJobSession::Handle(const std::string& name, int* code) {
  for (const Source& s : sources_) {
    if (s.name == name) return s.handle;
  }
  int handle = ODBC_Open(name.c_str(), code);
  if (handle == 0) return 0;
  xmljob::RunOnSQLite(handle, {kSessionCheckpoint});
  sources_.push_back({name, handle});
  return handle;
}

void XmlJobSession::Close() {
  for (const Source& s : sources_) {
    xmljob::CopyWriteAheadLog(s.handle);
    ODBC_Close(s.handle);
  }
  sources_.clear();
}

}  // namespace vcore
