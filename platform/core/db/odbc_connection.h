// One ODBC connection of the core and its statements: connect by a connection string, run SQL
// with bound parameters, fetch rows and read their values in the normalised types of
// odbc_types.h. The handle operations of volmora.h, the schema, the users and the id allocator
// are built on it. A connection is not locked here: its owner serialises the calls.
#pragma once

#include <sql.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/db/odbc_types.h"
#include "platform/core/volmora.h"

namespace vcore::odbc {

enum class Engine { kSQLite, kPostgreSQL };

// Param, the value bound to a marker, is declared in volmora.h.

struct ColumnInfo {
  std::string name;     // as the schema spells it when the schema has it
  int type = kVarchar;  // normalised
  int size = 0;         // as reported by ODBC_GetData
};

class Connection;

// A statement of a connection with its result and the values of the current row.
class Statement {
 public:
  explicit Statement(Connection& connection);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Runs the SQL with the parameters bound in order; the previous result is dropped. On
  // failure the connection's error says why.
  bool Execute(std::string_view sql, std::span<const Param> params = {});
  // Prepares the SQL for ExecutePrepared, which runs it again and again with new values (a page
  // query): the driver parses and plans it once. Execute drops the preparation.
  bool Prepare(std::string_view sql);
  bool Prepared() const { return prepared_; }
  // Runs the prepared SQL with the parameters bound in order, as Execute runs its SQL.
  bool ExecutePrepared(std::span<const Param> params);
  bool Executed() const { return executed_; }
  // Drops the result: as before the first Execute.
  void Reset();
  // 0 a row was read, 100 no more rows (also for a statement without a result), -1 error.
  int Fetch();
  bool HasRow() const { return has_row_; }

  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  // Column i of the result (1-based; the caller checks the range).
  const ColumnInfo& Column(int i) const { return columns_[static_cast<size_t>(i - 1)]; }
  // Rows of the result, or rows a change statement touched; -1 when the driver cannot tell.
  int64_t RowCount();

  // The value of column i of the current row; values are read from the driver in column order
  // on first use and kept until the next Fetch. false with the connection's error on failure.
  bool Value(int column, CellValue* out);
  // Streams the value of column i of the current row to `sink` in pieces (long data); a NULL
  // value gives no piece. The column must not have been read before.
  bool ReadLong(int column, const std::function<bool(const char*, size_t)>& sink);

  // Convenience for the core's own queries: the first column of the first row as an integer
  // (`fallback` when no row or NULL); false on an error.
  bool QueryInt(std::string_view sql, std::span<const Param> params, int64_t fallback, int64_t* out);

  // The number of '?' parameter markers of the last prepared statement.
  int ParameterCount(std::string_view sql);

  short LastResult() const { return last_; }
  SQLHSTMT handle() const { return stmt_; }

 private:
  bool Check(SQLRETURN r, const char* what);
  // Execute and ExecutePrepared: the SQL run directly, or the prepared SQL when `sql` is null.
  bool Run(const std::string_view* sql, std::span<const Param> params);
  void ChooseCursor();
  bool Describe();
  bool ReadCell(int column);
  void ClearRow();
  int64_t CountRowsByProbing();
  // A result whose columns are all numbers is fetched kBlockRows rows at a time into columns
  // bound to arrays, so that a row costs no driver call; any other result row by row with its
  // cells read on demand.
  bool StartBlock();
  void EndBlock();
  // Fetch's result, or kReread when the rowset is to be read again row by row.
  static constexpr int kReread = 1;
  int FetchBlock();
  bool BlockValue(int column, CellValue* out) const;

  Connection& conn_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool executed_ = false;
  bool prepared_ = false;
  bool has_row_ = false;
  bool at_end_ = false;
  int64_t rows_fetched_ = 0;
  int64_t row_count_ = -2;  // -2 not yet asked
  short last_ = 0;
  std::vector<ColumnInfo> columns_;
  // The current row: cells read so far and the text and binary data behind them.
  struct Cell {
    bool null = true;
    Storage storage = Storage::kText;
    int64_t integer = 0;
    double real = 0;
    size_t offset = 0, length = 0;
  };
  std::vector<Cell> cells_;
  int next_unread_ = 1;
  std::string arena_;
  // The bound arrays of a block fetch: column c's value of row r at [c * kBlockRows + r].
  static constexpr size_t kBlockRows = 256;
  union Number {
    int64_t integer;
    double real;
  };
  struct Block {
    bool on = false;
    bool tried = false;       // decided for this result
    std::vector<Number> values;
    std::vector<SQLLEN> indicators;
    std::vector<SQLUSMALLINT> status;
    SQLULEN rows = 0;         // rows of the current rowset
    SQLULEN pos = 0;          // the current row in it
  } block_;
};

// A statement that a connection keeps prepared from one call to the next (Connection::Keep).
class KeptStatement {
 public:
  virtual ~KeptStatement() = default;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects by an ODBC connection string (driver file named in DRIVER=, no odbc.ini needed).
  // The error text never holds the string's password.
  bool Connect(const std::string& connection_string);
  void Disconnect();
  bool Connected() const { return dbc_ != SQL_NULL_HDBC; }
  Engine engine() const { return engine_; }

  // Transactions: statements commit one by one unless Begin was called.
  bool Begin();
  bool Commit();
  void Rollback();
  bool InTransaction() const { return in_transaction_; }

  // Names of the database's tables.
  bool Tables(std::vector<std::string>* names);

  // PostgreSQL: gives the server the calling thread's time left (statement_limits.h) as the
  // bound of the statement about to run, and lifts a bound the thread no longer has; a
  // connection can outlive its thread's deadline or serve another thread. SQLite, whose
  // statements look at the thread's deadline themselves, gets the thread's value limit.
  bool FollowDeadline();

  // Runs statements that return nothing, stopping at the first failure.
  bool Run(std::string_view sql, std::span<const Param> params = {});

  const std::string& Error() const { return error_; }
  void SetError(std::string text);
  void ClearError() { error_ = "NO ERROR"; }
  // The driver's diagnostics of a handle as one text.
  std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) const;

  // Statements kept prepared between calls under a key (their SQL text): Kept gives the one kept
  // under `key` or nullptr; Keep stores one, Forget drops one. A few are kept (the whole set is
  // dropped when it is full); all are freed before the connection closes.
  KeptStatement* Kept(const std::string& key);
  KeptStatement* Keep(const std::string& key, std::unique_ptr<KeptStatement> statement);
  void Forget(const std::string& key) { kept_.erase(key); }

  SQLHDBC handle() const { return dbc_; }
  // The embedded engine's database handle (sqlite3*) of a SQLite connection, else NULL.
  void* engine_handle() const { return engine_handle_; }
  // Statements of outside origin may read the data tables only (statement_limits.h): SQLite's
  // authorizer is set, PostgreSQL's statements are checked by their plan (ConfinedOk). False
  // when the connection is closed or the engine's handle cannot take the authorizer.
  bool ConfineReads();
  bool Confined() const { return confined_; }
  // For a confined connection: whether the statement may run (PostgreSQL's plan reaches only data
  // tables); false with the connection's error saying why. Always true for other connections.
  bool ConfinedOk(std::string_view sql);
  short last_result = 0;
  // Savepoints taken in the open transaction: their owner counts them, Commit and Rollback start
  // the count again.
  int savepoints = 0;

 private:
  static constexpr size_t kMostKept = 16;
  std::map<std::string, std::unique_ptr<KeptStatement>, std::less<>> kept_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  Engine engine_ = Engine::kSQLite;
  void* engine_handle_ = nullptr;
  bool confined_ = false;
  bool in_transaction_ = false;
  int64_t timeout_ms_ = 0;  // PostgreSQL's statement_timeout as last set; -1: not known
  std::string error_ = "NO ERROR";
};

// The process's ODBC environment (created on first use).
SQLHENV Environment();

// The connection string with the values of PWD= and PASSWORD= replaced by "***", for logs and
// error texts.
std::string MaskSecrets(std::string_view connection_string);

}  // namespace vcore::odbc
