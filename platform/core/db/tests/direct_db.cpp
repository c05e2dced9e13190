// Direct reads and changes of a database for tests outside the core (see direct_db.h).
#include "platform/core/db/tests/direct_db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/core/db/schema.h"

namespace dbtest {
namespace {

// Maps data source names to connection strings, files and schema tables, and reads or changes a
// database through the one ODBC connection that DirectDb holds. The constructor connects; Run,
// Query and TableRows first clear the error kept here, so Error() then falls through to what the
// connection reports. Query returns plain text, while TableRows looks the table up in the schema,
// builds its own SELECT and tags values by type, so rows from two engines can be compared as
// strings. A source name other than kDataSource counts as the configuration.
vcore::DataSource SourceOf(const char* source) {
  return std::strcmp(source, kDataSource) == 0 ? vcore::DataSource::kData : vcore::DataSource::kConfig;
}

const vcore::SchemaTable* FindTable(const std::string& name) {
  for (const auto& t : vcore::SchemaTables()) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

}  // namespace

std::string SQLiteConnection(const std::string& file) { return vcore::odbc::SQLiteConnectionString(file); }
std::string EmbeddedFile(const char* source) { return vcore::odbc::DefaultDatabaseFile(SourceOf(source)); }
std::string EmbeddedConnection(const char* source) {
  return vcore::odbc::DefaultConnectionString(SourceOf(source));
}

std::vector<std::string> SchemaTables(const char* source) {
  std::vector<std::string> names;
  for (const auto& t : vcore::SchemaTables()) {
    if (t.source == SourceOf(source)) names.emplace_back(t.name);
  }
  return names;
}

DirectDb::DirectDb(const std::string& connection) : connection_(std::make_unique<vcore::odbc::Connection>()) {
  if (!connection_->Connect(connection)) error_ = connection_->Error();
}

DirectDb::~DirectDb() = default;

bool DirectDb::Connected() const { return connection_->Connected(); }

std::string DirectDb::Error() const { return error_.empty() ? connection_->Error() : error_; }

bool DirectDb::Run(const std::string& sql, std::initializer_list<vcore::odbc::Param> values) {
  error_.clear();
  return connection_->Run(sql, std::span<const vcore::odbc::Param>(values.begin(), values.size()));
}

std::optional<std::vector<std::vector<std::string>>> DirectDb::Query(
    const std::string& sql, std::initializer_list<vcore::odbc::Param> values) {
  error_.clear();
  std::vector<std::vector<std::string>> rows;
  vcore::odbc::Statement st(*connection_);
  if (!st.Execute(sql, std::span<const vcore::odbc::Param>(values.begin(), values.size()))) return std::nullopt;
  int fetched;
  // Fetch gives 0 for a row and a negative number for a failure; another value ends the rows. The
  // check after the loop drops what was read before a failure, so a broken read cannot pass for a
  // short result.
  while ((fetched = st.Fetch()) == 0) {
    std::vector<std::string> row;
    for (int i = 1; i <= st.ColumnCount(); ++i) {
      vcore::odbc::CellValue v;
      if (!st.Value(i, &v)) return std::nullopt;
      if (v.null) {
        // NULL and an empty text look the same here; TableRows keeps them apart as "NULL" and
        // "t:".
        row.emplace_back();
      } else if (v.storage == vcore::odbc::Storage::kInteger) {
        row.push_back(std::to_string(v.integer));
      } else if (v.storage == vcore::odbc::Storage::kDouble) {
        char text[32];
        // Seventeen significant digits bring back the same double when read again, so 0.1 appears
        // as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", v.real);
        row.emplace_back(text);
      } else {
        row.emplace_back(v.bytes);
      }
    }
    rows.push_back(std::move(row));
  }
  if (fetched < 0) return std::nullopt;
  return rows;
}

std::optional<std::vector<std::string>> DirectDb::TableRows(const std::string& table,
                                                           const std::vector<std::string>& skip) {
  error_.clear();
  std::vector<std::string> rows;
  const vcore::SchemaTable* t = FindTable(table);
  if (t == nullptr) {
    // The connection has not been asked anything yet, so the reason must be kept here for Error()
    // to find.
    error_ = "no table " + table + " in the schema";
    return std::nullopt;
  }
  std::vector<const vcore::SchemaColumn*> columns;
  std::string list;
  for (const auto& c : t->columns) {
    if (std::find(skip.begin(), skip.end(), c.name) != skip.end()) continue;
    list += std::string(columns.empty() ? "" : ", ") + c.name;
    columns.push_back(&c);
  }
  // A table without a primary key is sorted by all the selected columns, so rows that tie are
  // alike and the output order stays repeatable.
  std::string order = t->primary_key != nullptr ? t->primary_key : list;
  vcore::odbc::Statement st(*connection_);
  if (!st.Execute("SELECT " + list + " FROM " + t->name + " ORDER BY " + order)) return std::nullopt;
  int fetched;
  while ((fetched = st.Fetch()) == 0) {
    std::string row;
    for (size_t i = 0; i < columns.size(); ++i) {
      vcore::odbc::CellValue v;
      if (!st.Value(static_cast<int>(i) + 1, &v)) return std::nullopt;
      // The tag follows the type declared in the schema and not v.storage. The prefix tests below
      // let "DOUBLE PRECISION" count as a double.
      const char* type = columns[i]->type;
      row += std::string(i ? " | " : "") + columns[i]->name + "=";
      char text[64];
      if (v.null) {
        row += "NULL";
      } else if (std::strncmp(type, "INTEGER", 7) == 0) {
        row += "i:" + std::to_string(v.integer);
      } else if (std::strncmp(type, "DOUBLE", 6) == 0) {
        std::snprintf(text, sizeof text, "d:%.17g", v.real);
        row += text;
      } else if (std::strcmp(type, "BLOB") == 0) {
        row += "b:";
        // The byte must be unsigned: a negative char would be widened and 0xff would print as
        // "ffffffff" instead of "ff".
        for (unsigned char ch : v.bytes) {
          std::snprintf(text, sizeof text, "%02x", ch);
          row += text;
        }
      } else {
        row += "t:" + std::string(v.bytes);
      }
    }
    rows.push_back(std::move(row));
  }
  if (fetched < 0) return std::nullopt;
  return rows;
}

}  // namespace dbtest
