// Data source names and connection strings (see odbc_sources.h).
#include "platform/core/db/odbc_sources.h"

#include <unistd.h>

#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

namespace vcore::odbc {
namespace {

// The name matches in any letter case, either whole or up to the host name's first dot: on a host
// called plant7.example, both "PLANT7" and "plant7.example" are local. If the host name cannot be
// read, no named server counts as local.
bool IsLocalServer(std::string_view server) {
  if (server.empty()) return true;
  char host[256] = {0};
  // One byte less than the buffer, so the last zero stays and ends a name that was cut short.
  if (gethostname(host, sizeof host - 1) != 0) return false;
  std::string_view h(host);
  if (vos::EqualNoCase(server, h)) return true;
  size_t dot = h.find('.');
  return dot != std::string_view::npos && vos::EqualNoCase(server, h.substr(0, dot));
}

}  // namespace

// "$srv$Volmora" gives server "srv" and kData; "Volmora" and "$$Volmora" both leave the server
// empty. On failure `out` may already hold the server, so use it only after true.
bool ParseSourceName(std::string_view dsn, SourceAddress* out, std::string* error) {
  *out = SourceAddress{};
  std::string_view name = dsn;
  if (!name.empty() && name.front() == '$') {
    size_t end = name.find('$', 1);
    if (end == std::string_view::npos) {
      *error = "data source name '" + std::string(dsn.substr(0, 80)) + "' lacks the '$' after the server";
      return false;
    }
    out->server = std::string(name.substr(1, end - 1));
    name = name.substr(end + 1);
    if (out->server.size() > 63) {
      *error = "server name too long in '" + std::string(dsn.substr(0, 80)) + "'";
      return false;
    }
    // The server name becomes part of a setting's name and of error texts.
    for (char c : out->server) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '=' || c == ';') {
        *error = "bad character in the server name of '" + std::string(dsn.substr(0, 80)) + "'";
        return false;
      }
    }
  }
  if (vos::EqualNoCase(name, "VolmoraCNF")) {
    out->source = DataSource::kConfig;
  } else if (vos::EqualNoCase(name, "Volmora")) {
    out->source = DataSource::kData;
  } else {
    *error = "unknown data source '" + std::string(dsn.substr(0, 80)) + "' (VolmoraCNF or Volmora)";
    return false;
  }
  return true;
}

std::string ConnectionSetting(const SourceAddress& address) {
  std::string name = "Connection.";
  if (!address.server.empty()) name += address.server + ".";
  return name + DataSourceName(address.source);
}

std::string SQLiteConnectionString(const std::string& file) {
  return std::string("DRIVER=") + kSQLiteDriver + ";Database=" + file;
}

std::string DefaultDatabaseFile(DataSource source) {
  return vcore::DataPath() + "/" + DataSourceName(source) + ".db";
}

std::string DefaultConnectionString(DataSource source) {
  return SQLiteConnectionString(DefaultDatabaseFile(source));
}

// Looks for the setting with the server's name first, then, for a local server, the one without
// it, and last takes the SQLite default. A remote server without a setting of its own is an error,
// so it never opens the local database.
bool ConnectionString(const SourceAddress& address, std::string* out, std::string* error) {
  out->clear();
  auto stored = vcore::StoredSetting(ConnectionSetting(address));
  if (!stored && !address.server.empty()) {
    if (!IsLocalServer(address.server)) {
      *error = "server '" + address.server + "' has no setting " + ConnectionSetting(address);
      return false;
    }
    stored = vcore::StoredSetting(ConnectionSetting(SourceAddress{address.source, ""}));
  }
  if (stored) {
    // A setting that exists but is unusable fails here instead of falling back to the default
    // database.
    if (stored->type != vos::RegValue::kText || stored->text.empty()) {
      *error = "setting " + ConnectionSetting(address) + " is not a connection string";
      return false;
    }
    *out = stored->text;
  } else {
    *out = DefaultConnectionString(address.source);
  }
  // An option already in the string is kept, whatever its value. Otherwise "DRIVER=psqlodbcw.so"
  // becomes "DRIVER=psqlodbcw.so;ByteaAsLongVarBinary=1", which makes the driver report bytea
  // columns as long binary data.
  if (vos::ContainsNoCase(*out, "psqlodbc") && !vos::ContainsNoCase(*out, "ByteaAsLongVarBinary")) {
    if (!out->empty() && out->back() != ';') out->push_back(';');
    *out += "ByteaAsLongVarBinary=1";
  }
  return true;
}

}  // namespace vcore::odbc
