// Data source names and the connection strings behind them. A name is "VolmoraCNF" or
// "Volmora" in any case, optionally addressed to a server as "$server$name" ("$$name" and the
// machine's own host name address the local one). Each data source maps to an ODBC connection
// string kept as a setting of the core ("Connection.VolmoraCNF", "Connection.Volmora"; for a
// named server "Connection.<server>.VolmoraCNF"); without one, the local data source is the
// embedded SQLite database "<DataPath>/<name>.db".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/db/schema.h"

namespace vcore::odbc {

inline constexpr const char* kSQLiteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
inline constexpr const char* kPostgreSQLDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

struct SourceAddress {
  DataSource source = DataSource::kConfig;
  std::string server;  // as written; empty for "$$name" and plain names
};

// Parses a data source name; false with the reason in `error`.
bool ParseSourceName(std::string_view dsn, SourceAddress* out, std::string* error);

// The name of the setting that holds the connection string of a data source.
std::string ConnectionSetting(const SourceAddress& address);

// The connection string of a data source: its setting, else (local only) the embedded
// default. The psqlODBC driver gets ByteaAsLongVarBinary=1 when the string does not set it, so
// that blobs read as long binary. false with the reason in `error` (no secret in it).
bool ConnectionString(const SourceAddress& address, std::string* out, std::string* error);

// "DRIVER=<SQLite driver>;Database=<file>": the embedded database in `file`.
std::string SQLiteConnectionString(const std::string& file);

// SQLiteConnectionString(DefaultDatabaseFile(source)).
std::string DefaultConnectionString(DataSource source);
// "<DataPath>/<name>.db": the embedded database of a data source.
std::string DefaultDatabaseFile(DataSource source);

}  // namespace vcore::odbc
