// VerifyDB: the start-up check of the programs. Both local data sources are opened (a new
// installation gets them created here) and their schema is checked table by table.
#include <string>

#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"

using namespace vcommon;

int VerifyDB() {
  for (const char* name : {"VolmoraCNF", "Volmora"}) {
    vcore::odbc::Connection conn;
    vcore::DataSource source;
    std::string error;
    if (!vcore::odbc::OpenSource(name, &conn, &source, &error)) {
      Log(2, ("@0VerifyDB: " + error).c_str());
      return 0;
    }
    if (!vcore::CheckSchema(conn, source)) {
      Log(2, ("@0VerifyDB: " + std::string(name) + ": " + conn.Error()).c_str());
      return 0;
    }
  }
  return 1;
}
