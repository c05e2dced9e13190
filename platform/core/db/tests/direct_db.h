// A database read and changed directly by its connection string, for tests outside the core that
// look at an installation's databases themselves (a move between engines, what a new installation
// holds): the embedded databases' connection strings, a connection with bound statements, every
// row of a table of the schema as typed text.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/volmora.h"

namespace vcore::odbc {
class Connection;
}

namespace dbtest {

// "VolmoraCNF" (the configuration) or "Volmora" (the archive).
inline constexpr const char* kConfigSource = "VolmoraCNF";
inline constexpr const char* kDataSource = "Volmora";

// The connection string of the embedded SQLite database in `file`.
std::string SQLiteConnection(const std::string& file);
// The embedded database file of a data source in the installation's data folder, and its
// connection string (what a data source without a connection setting uses).
std::string EmbeddedFile(const char* source);
std::string EmbeddedConnection(const char* source);
// The tables of a data source's schema.
std::vector<std::string> SchemaTables(const char* source);

class DirectDb {
 public:
  // Connects; Error() says why when it could not.
  explicit DirectDb(const std::string& connection);
  ~DirectDb();
  DirectDb(const DirectDb&) = delete;
  DirectDb& operator=(const DirectDb&) = delete;

  bool Connected() const;
  std::string Error() const;
  // Runs a statement with `values` bound to its markers.
  bool Run(const std::string& sql, std::initializer_list<vcore::odbc::Param> values = {});
  // The rows of a query, each value as text ("" for NULL); nullopt and Error() on a failure.
  std::optional<std::vector<std::vector<std::string>>> Query(
      const std::string& sql, std::initializer_list<vcore::odbc::Param> values = {});
  // Every row of a table of the schema, "<column>=<value>" joined by " | ", each value typed as
  // stored: "i:<integer>", "d:<double, all digits>", "t:<text>", "b:<hex bytes>" or "NULL"; rows
  // in key order, the columns named in `skip` left out. nullopt and Error() on a failure.
  std::optional<std::vector<std::string>> TableRows(const std::string& table,
                                                    const std::vector<std::string>& skip = {});

 private:
  std::unique_ptr<vcore::odbc::Connection> connection_;
  std::string error_;
};

}  // namespace dbtest
