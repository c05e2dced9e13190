// Creation, upgrade and check of the schema (see schema.h).
#include "platform/core/db/schema.h"

#include <cstdio>
#include <set>
#include <unordered_map>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vcore {
namespace {

using odbc::Connection;
using odbc::Param;
using odbc::Statement;

// Key of the advisory lock that serialises schema work of several processes on PostgreSQL.
constexpr const char* kPgSchemaLock = "SELECT pg_advisory_lock(7106105)";
// The advisory lock belongs to the session and outlives a commit or rollback, so it is released
// explicitly, with the same key.
constexpr const char* kPgSchemaUnlock = "SELECT pg_advisory_unlock(7106105)";

// Tables that already exist stay as they are, so a column added to SchemaTables reaches existing
// databases only through a new step. New databases get that column here already, and the new step
// must cope with finding it.
bool CreateAllTables(Connection& c, DataSource source) {
  for (const auto& table : SchemaTables()) {
    if (table.source != source) continue;
    for (const auto& sql : CreateStatements(table, c.engine())) {
      if (!c.Run(sql)) return false;
    }
  }
  return true;
}

bool AddReferenceRows(Connection& c, DataSource source) {
  // The data database has no reference rows; the step succeeds there without doing anything, and
  // its version still advances.
  return source != DataSource::kConfig || AddReferenceStrings(c);
}

// Reads the one SchemaInfo row of `source` (0 when the row is new) inside the transaction and
// refuses a database that holds another data source's row.
bool ReadVersion(Connection& c, DataSource source, int64_t* version) {
  std::string name = DataSourceName(source);
  Param key[] = {Param::Text(name)};
  // The row is written before it is read, so on SQLite the transaction holds the write lock by the
  // time the version is known. In a database of the other data source this adds a second row,
  // which the caller's rollback removes.
  if (!c.Run("INSERT INTO SchemaInfo(Name, Version) VALUES(?, 0) ON CONFLICT (Name) DO NOTHING", key)) {
    return false;
  }
  Statement st(c);
  if (!st.Execute("SELECT Name, Version FROM SchemaInfo")) return false;
  *version = 0;
  int r;
  while ((r = st.Fetch()) == 0) {
    odbc::CellValue n, v;
    if (!st.Value(1, &n) || !st.Value(2, &v)) return false;
    if (n.bytes != name) {
      c.SetError("the database belongs to data source '" + std::string(n.bytes) + "', not '" + name + "'");
      return false;
    }
    *version = v.integer;
  }
  // Fetch gives 0 for each row and 100 at the end of the rows; any other result is a failure.
  return r == 100;
}

}  // namespace

const char* DataSourceName(DataSource source) {
  return source == DataSource::kConfig ? "VolmoraCNF" : "Volmora";
}

std::vector<std::string> CreateStatements(const SchemaTable& table, odbc::Engine engine) {
  const char* blob = engine == odbc::Engine::kPostgreSQL ? "BYTEA" : "BLOB";
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table.name + " (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const auto& col = table.columns[i];
    std::string type = col.type;
    // Only a type that is exactly "BLOB" is swapped for the engine's own.
    if (type == "BLOB") type = blob;
    sql += std::string(i ? ", " : "") + col.name + " " + type;
  }
  if (table.primary_key) sql += std::string(", PRIMARY KEY (") + table.primary_key + ")";
  sql += ")";
  // The table's statement goes first, because the index statements need the table to exist.
  std::vector<std::string> out{sql};
  for (const auto& ix : table.indexes) {
    out.push_back(std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + ix.name +
                  " ON " + table.name + " (" + ix.columns + ")");
  }
  return out;
}

// Steps must stay in ascending order, since EnsureSchema takes the last one as the newest version.
// That version must equal kSchemaVersion, or CheckSchema refuses the database that EnsureSchema
// has just upgraded.
const std::vector<SchemaStep>& SchemaSteps() {
  static const std::vector<SchemaStep> steps = {
      {1, CreateAllTables},
      {2, AddReferenceRows},
  };
  return steps;
}

bool AddReferenceStrings(Connection& c) {
  for (const ReferenceString& row : ReferenceStrings()) {
    // The text parameters only point into `row`, which lives until Run returns.
    Param p[] = {Param::Int(row.part), Param::Int(row.text_id), Param::Text(row.name), Param::Text(row.comment)};
    if (!c.Run("INSERT INTO TB_Strings(Part, TextId, Name, Comment) VALUES(?, ?, ?, ?) "
               "ON CONFLICT (Part, TextId) DO NOTHING",
               p)) {
      return false;
    }
  }
  return true;
}

bool EnsureSchema(Connection& c, DataSource source, const std::vector<SchemaStep>& steps) {
  int latest = steps.empty() ? 0 : steps.back().version;
  bool pg = c.engine() == odbc::Engine::kPostgreSQL;
  // Taken before the first CREATE TABLE, because two PostgreSQL sessions creating the same table
  // at once can collide even with IF NOT EXISTS.
  if (pg && !c.Run(kPgSchemaLock)) return false;
  // SQLite cannot switch to WAL inside a transaction, so this precedes Begin. Its result is
  // ignored: a database that stays in another journal mode still works.
  if (!pg) c.Run("PRAGMA journal_mode=WAL");  // readers and one writer of several processes
  // Every return after the lock is taken goes through this. The error is saved first, because the
  // unlock statement may replace it.
  auto unlock = [&](bool ok) {
    if (pg) {
      std::string error = c.Error();
      c.Run(kPgSchemaUnlock);
      if (!ok) c.SetError(error);
    }
    return ok;
  };
  if (!c.Run("CREATE TABLE IF NOT EXISTS SchemaInfo (Name VARCHAR(32) NOT NULL PRIMARY KEY, "
             "Version INTEGER NOT NULL)")) {
    return unlock(false);
  }
  if (!c.Begin()) return unlock(false);
  int64_t version = 0;
  bool ok = ReadVersion(c, source, &version);
  if (ok && version > latest) {
    c.SetError("the schema version " + std::to_string(version) + " of data source " + DataSourceName(source) +
               " is newer than this program's " + std::to_string(latest));
    ok = false;
  }
  // A database at version 1 skips step 1 and runs step 2; a new one, at 0, runs both. The first
  // failure ends the loop.
  for (const auto& step : steps) {
    if (!ok) break;
    if (step.version <= version) continue;
    ok = step.apply(c, source);
    if (!ok) c.SetError("schema step " + std::to_string(step.version) + ": " + c.Error());
  }
  // The version changes in the same transaction as the steps, so a failure leaves neither half a
  // schema nor a wrong number.
  if (ok && version < latest) {
    std::string name = DataSourceName(source);
    Param p[] = {Param::Int(latest), Param::Text(name)};
    ok = c.Run("UPDATE SchemaInfo SET Version=? WHERE Name=?", p);
  }
  if (!ok) {
    std::string error = c.Error();
    c.Rollback();
    c.SetError(error);
    return unlock(false);
  }
  // The commit comes before the unlock, so the next process to get the lock reads the new version.
  if (!c.Commit()) return unlock(false);
  if (version < latest) {
    char line[160];
    std::snprintf(line, sizeof line, "Database %s: schema version %d (was %d)", DataSourceName(source), latest,
                  static_cast<int>(version));
    Log(5, line);
  }
  return unlock(true);
}

bool CheckSchema(Connection& c, DataSource source) {
  Statement st(c);
  if (!st.Execute("SELECT Name, Version FROM SchemaInfo")) return false;
  int rows = 0;
  int r;
  while ((r = st.Fetch()) == 0) {
    odbc::CellValue n, v;
    if (!st.Value(1, &n) || !st.Value(2, &v)) return false;
    // Each row must match, so a single row of another data source or another version, older or
    // newer, fails the check.
    if (n.bytes != DataSourceName(source) || v.integer != kSchemaVersion) {
      c.SetError("the database holds " + std::string(n.bytes) + " version " + std::to_string(v.integer) +
                 ", expected " + DataSourceName(source) + " version " + std::to_string(kSchemaVersion));
      return false;
    }
    ++rows;
  }
  if (r != 100) return false;
  if (rows != 1) {
    c.SetError(std::string("the database has no schema version of ") + DataSourceName(source));
    return false;
  }
  std::string missing;
  for (const auto& table : SchemaTables()) {
    if (table.source != source) continue;
    // The condition is false for all rows, so the query fetches no data but still describes the
    // columns. A failed query counts as a missing table, and the loop goes on so that the message
    // lists all the gaps together.
    if (!st.Execute(std::string("SELECT * FROM ") + table.name + " WHERE 1=0")) {
      missing += std::string(missing.empty() ? "" : ", ") + "table " + table.name;
      continue;
    }
    std::set<std::string> have;
    // Names are compared in lower case because PostgreSQL folds unquoted identifiers: ObjId comes
    // back as objid.
    for (int i = 1; i <= st.ColumnCount(); ++i) have.insert(vos::LowerAscii(st.Column(i).name));
    for (const auto& col : table.columns) {
      if (!have.count(vos::LowerAscii(col.name))) {
        missing += std::string(missing.empty() ? "" : ", ") + table.name + "." + col.name;
      }
    }
  }
  if (!missing.empty()) {
    c.SetError(std::string("data source ") + DataSourceName(source) + " lacks " + missing);
    return false;
  }
  c.ClearError();
  return true;
}

const char* CanonicalName(std::string_view name) {
  // Built once, on the first call. Tables and columns share one map, and emplace keeps the first
  // spelling of a repeated name. "OBJID" gives "ObjId".
  static const auto names = [] {
    std::unordered_map<std::string, const char*> m;
    m.emplace("schemainfo", "SchemaInfo");
    for (const auto& table : SchemaTables()) {
      m.emplace(vos::LowerAscii(table.name), table.name);
      for (const auto& col : table.columns) m.emplace(vos::LowerAscii(col.name), col.name);
    }
    return m;
  }();
  auto it = names.find(vos::LowerAscii(name));
  return it == names.end() ? nullptr : it->second;
}

}  // namespace vcore
