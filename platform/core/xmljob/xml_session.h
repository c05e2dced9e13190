// A row of XML jobs that share their databases: what an importer storing many documents one after
// another uses instead of VolmoraXML (platform/core/volmora.h), whose every call opens and closes
// the job's data sources.
#pragma once

#include <string>
#include <vector>

#include "common/memory/mem.h"
#include "common/xml/xmljob_texts.h"

namespace vcore {

// Jobs run one after another on the caller's thread. The data sources a job of the session opens
// stay open for the next job, until a job ends with -3 (a database failed: the next one opens
// them anew) or the session ends. On SQLite the write-ahead log of a session's connection is
// copied into the database when it has grown past 64 MiB and at the session's end, instead of
// after every import. Each job still commits on its own and answers as VolmoraXML does.
class XmlJobSession {
 public:
  XmlJobSession() = default;
  ~XmlJobSession() { Close(); }
  XmlJobSession(const XmlJobSession&) = delete;
  XmlJobSession& operator=(const XmlJobSession&) = delete;

  // VolmoraXML inside the session.
  int Run(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback callback, const char* options);
  // VolmoraXML2 inside the session: the callback gets `context` with every text.
  int Run2(int action, vcommon::FileOrMem input, vcommon::FileOrMem output, vcommon::XmlJobCallback2 callback, const char* options,
           void* context);
  // The open handle of data source `name`, opened at its first request; 0 with ODBC_Open's code
  // in `code` when it does not open.
  int Handle(const std::string& name, int* code);
  // Copies what the write-ahead logs hold into the databases and closes the handles.
  void Close();

 private:
  struct Source {
    std::string name;
    int handle;
  };
  std::vector<Source> sources_;
};

}  // namespace vcore
