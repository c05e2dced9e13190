// The schema of the two databases: every table and column the programs read or write, one
// description for SQLite and PostgreSQL (unquoted identifiers, types that read the same through
// both drivers), created on first use and upgraded step by step. The version lives in the
// database itself (table SchemaInfo, one row naming the data source the database belongs to).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/db/odbc_connection.h"

namespace vcore {

enum class DataSource { kConfig, kData };

// "VolmoraCNF" or "Volmora".
const char* DataSourceName(DataSource source);

struct SchemaColumn {
  const char* name;
  const char* type;  // SQL type and constraints; the word BLOB becomes the engine's binary type
};

struct SchemaIndex {
  const char* name;
  const char* columns;
  bool unique;
};

struct SchemaTable {
  DataSource source;
  const char* name;
  std::vector<SchemaColumn> columns;
  const char* primary_key;  // column list, or nullptr
  std::vector<SchemaIndex> indexes;
};

// Every table of both databases.
const std::vector<SchemaTable>& SchemaTables();

// The statements that create a table and its indexes (when they do not exist yet).
std::vector<std::string> CreateStatements(const SchemaTable& table, odbc::Engine engine);

// The schema version this program writes and expects.
inline constexpr int kSchemaVersion = 2;

// A reference row of TB_Strings: an entry of a list that the operator programs offer (part 2
// device types, 4 aggregate functions, 5 preprocessor functions, 7 drivers, 8 property keys).
struct ReferenceString {
  int part;
  int text_id;
  std::string name;
  std::string comment;
};
// The rows the core implements, taken from its lists (defined in platform/core/reference).
std::vector<ReferenceString> ReferenceStrings();
// Adds the reference rows that the configuration database lacks; a row already there (the same
// part and TextId) stays as it is.
bool AddReferenceStrings(odbc::Connection& connection);

// One upgrade step: what turns a database of version - 1 into `version`.
struct SchemaStep {
  int version;
  std::function<bool(odbc::Connection&, DataSource)> apply;
};
// The steps from an empty database to kSchemaVersion.
const std::vector<SchemaStep>& SchemaSteps();

// Brings the database to the newest version of `steps` in one transaction: a new database gets
// every table, an older one the steps it lacks. Refuses a database that belongs to the other
// data source or has a newer version. false with the connection's error on failure.
bool EnsureSchema(odbc::Connection& connection, DataSource source,
                  const std::vector<SchemaStep>& steps = SchemaSteps());

// Checks that the database holds this program's version and every table and column of its
// data source. false with the connection's error (what is missing) otherwise.
bool CheckSchema(odbc::Connection& connection, DataSource source);

// The schema's spelling of a table or column name given in any case, or nullptr.
const char* CanonicalName(std::string_view name);

}  // namespace vcore
