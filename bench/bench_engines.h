// The database engines of the database figures: the embedded SQLite database in the run's
// installation and a PostgreSQL server that the program starts for itself at its first
// PostgreSQL figure. A figure makes its engine's databases the installation's local data sources,
// so that ODBC_Open and the database class use them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "platform/core/db/tests/direct_db.h"
#include "platform/core/volmora.h"
#include "platform/os/keystore.h"
#include "tests/support/pg_server.h"

class BenchEngines {
 public:
  // The connection string of the engine's data source `name` ("Volmora", "VolmoraCNF"): a file of
  // the installation on SQLite, a database of its own on the PostgreSQL server (made at the first
  // request). Empty with the reason in `error`.
  std::string Connection(bool pg, const std::string& name, std::string* error) {
    if (!pg) return dbtest::SQLiteConnection(home_.Path() + "/" + name + ".db");
    auto known = pg_connections_.find(name);
    if (known != pg_connections_.end()) return known->second;
    if (server_ == nullptr) server_ = std::make_unique<testing_support::PgServer>();
    std::string db = server_->Running() ? server_->CreateDatabase() : "";
    if (db.empty()) {
      *error = "PostgreSQL: " + server_->Reason();
      return "";
    }
    return pg_connections_[name] = server_->ConnectionString(db) + ";ByteaAsLongVarBinary=1";
  }

  // Makes that connection the local data source `name`; false with the reason.
  bool UseAsLocal(bool pg, const std::string& name, std::string* error) {
    std::string connection = Connection(pg, name, error);
    if (connection.empty()) return false;
    vos::InstallationKeyStore().Set(vcore::kSettingsKey, "Connection." + name, vos::RegValue::Text(connection));
    return true;
  }

  const std::string& Home() const { return home_.Path(); }

 private:
  BenchHome home_;
  std::unique_ptr<testing_support::PgServer> server_;
  std::map<std::string, std::string> pg_connections_;
};

// The core's text of a failed call: of a handle, or of the code a failed ODBC_Open gave.
inline std::string CoreError(int handle_or_code) {
  char text[512];
  ODBC_GetError(handle_or_code, sizeof text, text);
  return text;
}
