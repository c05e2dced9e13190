// ODBC connections and statements of the core (see odbc_connection.h).
#include "platform/core/db/odbc_connection.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/core/db/schema.h"
#include "platform/core/db/sqlite_extensions.h"
#include "platform/core/db/statement_limits.h"
#include "platform/os/ascii_text.h"

namespace vcore::odbc {
namespace {

// Opens a SQLite or PostgreSQL database through ODBC and runs statements on it. A Connection owns
// the handle, the transaction state and the error text; a Statement refers to it and reports
// failures there, so the connection must outlive it. Execute, or Prepare with ExecutePrepared,
// leads to Run, which binds, applies the time limit, executes and describes the columns. Fetch
// then moves through the rows and Value reads the current one. Purely numeric results come in
// blocks of bound columns, others cell by cell into an arena that lasts for one row.
bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// A long value is read in pieces of this size under a value limit.
constexpr size_t kLongPiece = 64 * 1024;

// SQLSTATE of the first diagnostic record.
std::string FirstState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  // The text is not wanted here: a message cut to this buffer yields SQL_SUCCESS_WITH_INFO, which
  // Succeeded accepts, and the state is still complete.
  SQLCHAR msg[8];
  SQLSMALLINT len = 0;
  if (!Succeeded(SQLGetDiagRec(type, handle, 1, state, &native, msg, sizeof msg, &len))) return "";
  return reinterpret_cast<char*>(state);
}

}  // namespace

// The environment is made once, on first use, by the thread-safe initialisation of a static, and
// is kept for the life of the process. A failed allocation is remembered as well, so later calls
// get the same null handle. The ODBC version has to be set before a connection handle can be
// allocated from it.
SQLHENV Environment() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) {
      SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    return e;
  }();
  return env;
}

// Copies a connection string with the values of PWD and PASSWORD replaced, so that it can stand in
// an error text. "UID=a;PWD={x;y}}z};DSN=b" becomes "UID=a;PWD=***;DSN=b". Keys are compared
// without case and without surrounding spaces.
std::string MaskSecrets(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // One item: key=value up to the next ';', where a value in braces may hold ';' ("}}" is a
    // brace inside it).
    size_t eq = text.find('=', i);
    size_t end = text.find(';', i);
    // An '=' beyond the next ';' belongs to a later item, so this one has no key and is copied as
    // it stands.
    if (eq != std::string_view::npos && eq < end) {
      size_t v = eq + 1;
      while (v < text.size() && text[v] == ' ') ++v;
      if (v < text.size() && text[v] == '{') {
        size_t close = v + 1;
        // The closing brace is one not followed by another. If there is none, close runs to the
        // end of the text and the whole rest counts as the value, so an unclosed password is
        // masked too.
        while (close < text.size() && !(text[close] == '}' && (close + 1 >= text.size() || text[close + 1] != '}'))) {
          close += text[close] == '}' ? 2 : 1;
        }
        end = text.find(';', close);
      }
    }
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(i, end - i);
    std::string_view key = eq < end ? text.substr(i, eq - i) : std::string_view{};
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (vos::EqualNoCase(key, "PWD") || vos::EqualNoCase(key, "PASSWORD")) {
      out.append(text.substr(i, eq + 1 - i)).append("***");
    } else {
      out.append(item);
    }
    if (end < text.size()) out.push_back(';');
    i = end + 1;
  }
  return out;
}

// ---- Connection ------------------------------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection() { Disconnect(); }

void Connection::SetError(std::string text) { error_ = std::move(text); }

// Joins up to eight diagnostic records into one line, each followed by its SQLSTATE. ODBC numbers
// the records from 1, and the first number without a record ends the loop. The records belong to
// the last call on the handle, so this must run before the handle is used again or freed.
std::string Connection::Diagnostics(SQLSMALLINT type, SQLHANDLE handle) const {
  std::string text;
  for (SQLSMALLINT i = 1; i <= 8; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024];
    SQLSMALLINT len = 0;
    if (!Succeeded(SQLGetDiagRec(type, handle, i, state, &native, msg, sizeof msg, &len))) break;
    std::string line(reinterpret_cast<char*>(msg));
    while (!line.empty() && (line.back() == '\n' || line.back() == ';' || line.back() == ' ')) {
      line.pop_back();
    }
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (!text.empty()) text += "; ";
    text += line + " (SQLSTATE " + reinterpret_cast<char*>(state) + ")";
  }
  return text.empty() ? "unknown database error" : text;
}

// Replaces whatever connection was open. On failure dbc_ is null again and the error text is set;
// the string appears there only after MaskSecrets. An engine other than the two known ones is
// refused after connecting, since its name can be asked only then.
bool Connection::Connect(const std::string& connection_string) {
  Disconnect();
  if (AsksForExtensions(connection_string)) {
    SetError("the connection string may not load extensions (LoadExt) [" + MaskSecrets(connection_string) + "]");
    return false;
  }
  GuardEngineOpens();
  // Cleared before the driver opens the database, so that the handle picked up after connecting
  // can only come from this open and not from an earlier one.
  ForgetLastOpen();
  SQLHENV env = Environment();
  if (env == SQL_NULL_HENV) {
    SetError("ODBC environment not available");
    return false;
  }
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
    dbc_ = SQL_NULL_HDBC;
    SetError("ODBC connection handle not available");
    return false;
  }
  // The login timeout, in seconds, takes effect only if set before connecting.
  SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
  SQLRETURN r = SQLDriverConnect(dbc_, nullptr,
                                 reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                                 SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  last_result = r;
  if (!Succeeded(r)) {
    // The diagnostics have to be read before the handle they belong to is freed.
    SetError(Diagnostics(SQL_HANDLE_DBC, dbc_) + " [" + MaskSecrets(connection_string) + "]");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    return false;
  }
  char dbms[64] = {0};
  SQLSMALLINT len = 0;
  SQLGetInfo(dbc_, SQL_DBMS_NAME, dbms, sizeof dbms, &len);
  if (vos::EqualNoCase(dbms, "SQLite")) {
    engine_ = Engine::kSQLite;
    engine_handle_ = SwitchOffExtensionsOfLastOpen();
    // Without the engine's own handle neither the extension switch nor the later limits and read
    // confinement could be applied, so the connection is given up.
    if (engine_handle_ == nullptr) {
      SetError("extension loading of the SQLite driver cannot be switched off; the connection is not used");
      Disconnect();
      return false;
    }
  } else if (vos::EqualNoCase(dbms, "PostgreSQL")) {
    engine_ = Engine::kPostgreSQL;
    // A new session is taken to have no statement timeout, which lets FollowDeadline skip its SET
    // until a deadline exists.
    timeout_ms_ = 0;
  } else {
    SetError(std::string("database engine '") + dbms + "' is not supported (SQLite or PostgreSQL)");
    Disconnect();
    return false;
  }
  ClearError();
  return true;
}

KeptStatement* Connection::Kept(const std::string& key) {
  auto it = kept_.find(key);
  return it == kept_.end() ? nullptr : it->second.get();
}

// Takes ownership and returns a pointer that stays with the map. A full map is emptied as a whole,
// and an equal key replaces its statement, so pointers obtained earlier from Kept or Keep may be
// gone after this call.
KeptStatement* Connection::Keep(const std::string& key, std::unique_ptr<KeptStatement> statement) {
  if (kept_.size() >= kMostKept) kept_.clear();
  return (kept_[key] = std::move(statement)).get();
}

// For SQLite the confinement is set on the engine handle and must succeed before the flag is
// raised. For PostgreSQL only the flag is set, and ConfinedOk examines each text it is given. The
// flag holds until Disconnect.
bool Connection::ConfineReads() {
  if (dbc_ == SQL_NULL_HDBC) return false;
  if (engine_ == Engine::kSQLite && !ConfineSqliteReads(engine_handle_)) return false;
  confined_ = true;
  return true;
}

// Returns true at once on SQLite, where ConfineReads has already acted on the engine handle. On a
// confined PostgreSQL connection the plan of the statement decides, and the reason for a refusal
// becomes the connection's error.
bool Connection::ConfinedOk(std::string_view sql) {
  if (!confined_ || engine_ != Engine::kPostgreSQL) return true;
  std::string why;
  if (PlanReachesDataOnly(*this, sql, &why)) return true;
  SetError(why);
  return false;
}

void Connection::Disconnect() {
  // Kept statements go first, while the connection handle they were made on is still open.
  kept_.clear();
  engine_handle_ = nullptr;
  confined_ = false;
  if (dbc_ == SQL_NULL_HDBC) return;
  // ODBC refuses to disconnect while a transaction is open, so it is ended first. Uncommitted work
  // is lost.
  if (in_transaction_) Rollback();
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
}

// ODBC has no call to begin a transaction: with autocommit off, the next statement starts one. It
// lasts until Commit or Rollback switches autocommit on again.
bool Connection::Begin() {
  SQLRETURN r = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!Succeeded(r)) {
    SetError(Diagnostics(SQL_HANDLE_DBC, dbc_));
    return false;
  }
  in_transaction_ = true;
  return true;
}

// The transaction is over whatever the result: a failed commit is rolled back, autocommit returns
// and the savepoint count is cleared. The caller needs no Rollback after false.
bool Connection::Commit() {
  SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  bool ok = Succeeded(r);
  if (!ok) {
    // Read before the rollback, which would replace the diagnostics of the failed commit.
    SetError(Diagnostics(SQL_HANDLE_DBC, dbc_));
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  }
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  in_transaction_ = false;
  savepoints = 0;
  return ok;
}

void Connection::Rollback() {
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  // The value -1 matches no wanted timeout, so the next FollowDeadline sends its SET even when
  // there is no deadline.
  timeout_ms_ = -1;  // a SET of the transaction is undone with it
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  in_transaction_ = false;
  savepoints = 0;
}

// Lists the tables by the names of the schema where CanonicalName knows them, otherwise as the
// driver spells them. After a failure the list may hold the names read so far.
bool Connection::Tables(std::vector<std::string>* names) {
  names->clear();
  Statement st(*this);
  SQLRETURN r = SQLTables(st.handle(), nullptr, 0, nullptr, 0, nullptr, 0,
                          reinterpret_cast<SQLCHAR*>(const_cast<char*>("TABLE")), SQL_NTS);
  if (!Succeeded(r)) {
    SetError(Diagnostics(SQL_HANDLE_STMT, st.handle()));
    return false;
  }
  while (Succeeded(r = SQLFetch(st.handle()))) {
    char name[256] = {0};
    SQLLEN ind = 0;
    // Column 3 of the SQLTables result is the table name. A row whose name is null, empty or
    // unreadable is skipped.
    if (!Succeeded(SQLGetData(st.handle(), 3, SQL_C_CHAR, name, sizeof name, &ind)) || ind <= 0) continue;
    const char* canonical = CanonicalName(name);
    names->push_back(canonical ? canonical : name);
  }
  // Only SQL_NO_DATA is a proper end of the list; another result means that the fetch broke off.
  if (r != SQL_NO_DATA) {
    SetError(Diagnostics(SQL_HANDLE_STMT, st.handle()));
    return false;
  }
  return true;
}

// Brings the limits of the calling thread to the engine, and is called by Run before each
// execution. SQLite gets the value limit; PostgreSQL gets the time left as its statement_timeout,
// so 2500 ms left sends "SET statement_timeout = 2500". A negative time left means no deadline and
// is sent as 0, which PostgreSQL takes as no limit.
bool Connection::FollowDeadline() {
  if (engine_ == Engine::kSQLite && engine_handle_ != nullptr) FollowValueLimit(engine_handle_, confined_);
  if (engine_ != Engine::kPostgreSQL || dbc_ == SQL_NULL_HDBC) return true;
  int64_t left = ThreadTimeLeft();
  // The time left is the statement's whole bound: a passed deadline leaves it a millisecond.
  int64_t want = left < 0 ? 0 : std::max<int64_t>(left, 1);
  // Only the state without a limit is worth remembering: with a deadline the time left shrinks, so
  // the SET is sent for each statement.
  if (want == 0 && timeout_ms_ == 0) return true;
  // A bare handle is used because Statement::Run calls this method and would recurse.
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) {
    SetError("no statement handle (connection closed)");
    return false;
  }
  std::string sql = "SET statement_timeout = " + std::to_string(want);
  SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
  bool ok = Succeeded(r) || r == SQL_NO_DATA;
  if (!ok) SetError("time limit: " + Diagnostics(SQL_HANDLE_STMT, st));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // After a failed SET the server's value is unknown, and -1 makes the next call send it again.
  timeout_ms_ = ok ? want : -1;
  return ok;
}

bool Connection::Run(std::string_view sql, std::span<const Param> params) {
  Statement st(*this);
  return st.Execute(sql, params);
}

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(Connection& connection) : conn_(connection) {
  // A constructor cannot report the failure, so the null handle is kept and Prepare and Run turn
  // it into an error.
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, conn_.handle(), &stmt_))) stmt_ = SQL_NULL_HSTMT;
}

Statement::~Statement() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

// Records the result in both objects. SQL_NO_DATA passes as success, as an update that touches no
// row may return it; callers that must tell it apart look at the return code themselves.
bool Statement::Check(SQLRETURN r, const char* what) {
  last_ = r;
  conn_.last_result = r;
  if (Succeeded(r) || r == SQL_NO_DATA) return true;
  conn_.SetError(std::string(what) + ": " + conn_.Diagnostics(SQL_HANDLE_STMT, stmt_));
  // SQLite refuses to make a value past the thread's limit (FollowValueLimit).
  if (conn_.Confined() && ThreadValueLimit() != 0 && conn_.engine() == Engine::kSQLite &&
      conn_.Error().find("too big") != std::string::npos) {
    MeetThreadValueLimit();
  }
  return false;
}

void Statement::ClearRow() {
  has_row_ = false;
  cells_.assign(columns_.size(), Cell{});
  next_unread_ = 1;
  arena_.clear();
}

// Forgets the previous result. EndBlock comes first, because the driver may still hold the
// addresses of the block's buffers. A row count of -2 means not asked yet, unlike -1, which means
// unknown.
void Statement::Reset() {
  EndBlock();
  block_.tried = false;
  executed_ = false;
  at_end_ = false;
  rows_fetched_ = 0;
  row_count_ = -2;
  columns_.clear();
  ClearRow();
}

void Statement::ChooseCursor() {
  if (conn_.engine() == Engine::kSQLite) {
    // A scrollable cursor lets RowCount find the size of a result the driver does not report. A
    // confined connection's results (of outside origin, of any size) are read forward only: the
    // driver then holds the row at hand, not the whole result.
    SQLULEN type = conn_.Confined() ? SQL_CURSOR_FORWARD_ONLY : SQL_CURSOR_STATIC;
    SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0);
  }
}

bool Statement::Execute(std::string_view sql, std::span<const Param> params) {
  prepared_ = false;
  return Run(&sql, params);
}

bool Statement::Prepare(std::string_view sql) {
  Reset();
  prepared_ = false;
  if (stmt_ == SQL_NULL_HSTMT) {
    conn_.SetError("no statement handle (connection closed)");
    return false;
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // The cursor type must be set before the statement is prepared, so Run does not choose it again
  // for a prepared one.
  ChooseCursor();
  prepared_ = Check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                               static_cast<SQLINTEGER>(sql.size())), "prepare");
  return prepared_;
}

bool Statement::ExecutePrepared(std::span<const Param> params) {
  if (!prepared_) {
    Reset();
    conn_.SetError("execute: no statement prepared");
    return false;
  }
  return Run(nullptr, params);
}

// Runs the given text, or the prepared statement when sql is null. Parameters are bound from 1 in
// the order of the span, and a failure leaves executed_ false, so Fetch refuses to go on.
bool Statement::Run(const std::string_view* sql, std::span<const Param> params) {
  Reset();
  if (stmt_ == SQL_NULL_HSTMT) {
    conn_.SetError("no statement handle (connection closed)");
    return false;
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // Also drops bindings left by an earlier run that stopped before executing, whose buffers no
  // longer exist.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  if (sql != nullptr) ChooseCursor();
  // The driver keeps the addresses of these elements until execution, so both vectors get their
  // full size now and must not grow while binding.
  std::vector<SQLLEN> lengths(params.size());
  std::vector<SQLINTEGER> ints(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    auto n = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN r = SQL_ERROR;
    switch (p.kind) {
      case Param::kNull:
        lengths[i] = SQL_NULL_DATA;
        r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &lengths[i]);
        break;
      case Param::kInteger:
        // A value that fits 32 bits is sent as INTEGER and others as BIGINT: 7 goes the first way,
        // 3000000000 the second.
        if (p.integer >= std::numeric_limits<int32_t>::min() && p.integer <= std::numeric_limits<int32_t>::max()) {
          ints[i] = static_cast<SQLINTEGER>(p.integer);
          r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints[i], 0, nullptr);
        } else {
          r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                               const_cast<int64_t*>(&p.integer), 0, nullptr);
        }
        break;
      case Param::kDouble:
        r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                             const_cast<double*>(&p.real), 0, nullptr);
        break;
      case Param::kText:
        lengths[i] = static_cast<SQLLEN>(p.bytes.size());
        // The length is passed explicitly, so the text needs no terminator and may contain zero
        // bytes. The column size is at least 1 because drivers may reject 0 for an empty text.
        r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                             std::max<size_t>(p.bytes.size(), 1), 0, const_cast<char*>(p.bytes.data()),
                             static_cast<SQLLEN>(p.bytes.size()), &lengths[i]);
        break;
      case Param::kBinary:
        lengths[i] = static_cast<SQLLEN>(p.bytes.size());
        r = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                             std::max<size_t>(p.bytes.size(), 1), 0, const_cast<char*>(p.bytes.data()),
                             static_cast<SQLLEN>(p.bytes.size()), &lengths[i]);
        break;
    }
    if (!Check(r, "bind")) return false;
  }
  if (!conn_.FollowDeadline()) return false;
  SQLRETURN r = sql == nullptr ? SQLExecute(stmt_)
                               : SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql->data())),
                                               static_cast<SQLINTEGER>(sql->size()));
  bool ok = Check(r, "execute");
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);  // the bound buffers die with this call
  if (!ok) return false;
  if (!Describe()) return false;
  executed_ = true;
  conn_.ClearError();
  return true;
}

bool Statement::Describe() {
  SQLSMALLINT n = 0;
  if (!Check(SQLNumResultCols(stmt_, &n), "describe")) return false;
  columns_.resize(static_cast<size_t>(n));
  for (SQLSMALLINT i = 1; i <= n; ++i) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!Check(SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(i), name, sizeof name, &name_len, &type,
                              &size, &digits, &nullable), "describe")) {
      return false;
    }
    char type_name[128] = {0};
    SQLSMALLINT tn_len = 0;
    SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(i), SQL_DESC_TYPE_NAME, type_name, sizeof type_name,
                    &tn_len, nullptr);
    ColumnInfo& c = columns_[static_cast<size_t>(i - 1)];
    const char* canonical = CanonicalName(reinterpret_cast<char*>(name));
    c.name = canonical ? canonical : reinterpret_cast<char*>(name);
    c.type = NormaliseType(type, type_name);
    // The size is capped at 1073741824 before the cast, as drivers can report huge values for
    // columns without a length.
    c.size = ReportedSize(c.type, static_cast<int64_t>(std::min<SQLULEN>(size, 1u << 30)));
  }
  // Must follow the filling of columns_, since it makes one cell for each column.
  ClearRow();
  return true;
}

// Moves to the next row and returns 0, 100 at the end or for a statement without columns, or -1 on
// an error. Whether blocks can be used is decided once for each result, at its first fetch.
int Statement::Fetch() {
  if (!executed_) {
    ClearRow();
    conn_.SetError("Fetch: no statement executed");
    return -1;
  }
  if (columns_.empty() || at_end_) {
    ClearRow();
    return 100;
  }
  if (!block_.tried) StartBlock();
  bool reread = false;  // the rowset a block fetch could not convert, row by row from its first row
  if (block_.on) {
    int r = FetchBlock();
    if (r != kReread) return r;
    reread = true;
  }
  ClearRow();
  // The failed block has already moved the cursor past its rows, so the first of them is sought by
  // number: with 200 rows handed out, it is row 201. After that, plain fetches continue.
  SQLRETURN r = reread ? SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(rows_fetched_ + 1))
                       : SQLFetch(stmt_);
  if (r == SQL_NO_DATA) {
    Check(r, "fetch");
    at_end_ = true;
    return 100;
  }
  if (!Check(r, "fetch")) return -1;
  ++rows_fetched_;
  has_row_ = true;
  return 0;
}

// Binds column arrays for a result made up only of integers and doubles. A false return is no
// error; Fetch then reads row by row. The arrays are laid out by column, and they may not be
// resized while bound.
bool Statement::StartBlock() {
  block_.tried = true;
  for (const ColumnInfo& c : columns_) {
    Storage s = StorageOf(c.type);
    if (s != Storage::kInteger && s != Storage::kDouble) return false;
  }
  const size_t n = columns_.size();
  block_.values.assign(n * kBlockRows, Number{0});
  block_.indicators.assign(n * kBlockRows, 0);
  block_.status.assign(kBlockRows, 0);
  block_.rows = block_.pos = 0;
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    bool integer = StorageOf(columns_[i].type) == Storage::kInteger;
    ok = Succeeded(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(i + 1), integer ? SQL_C_SBIGINT : SQL_C_DOUBLE,
                              &block_.values[i * kBlockRows], sizeof(Number), &block_.indicators[i * kBlockRows]));
  }
  ok = ok &&
       Succeeded(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlockRows), 0)) &&
       Succeeded(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, block_.status.data(), 0)) &&
       Succeeded(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &block_.rows, 0));
  // Set even when a step failed, because EndBlock undoes the bindings and attributes only while
  // this is true.
  block_.on = true;  // EndBlock undoes what was set
  if (!ok) EndBlock();
  return ok;
}

void Statement::EndBlock() {
  if (block_.on && stmt_ != SQL_NULL_HSTMT) {
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  }
  block_.on = false;
  block_.rows = block_.pos = 0;
}

// Steps inside the rowset in memory and asks the driver for the next one only when it is used up.
// At the start pos and rows are both 0, so the first call fetches.
int Statement::FetchBlock() {
  if (block_.pos + 1 < block_.rows) {
    ++block_.pos;
  } else {
    SQLRETURN r = SQLFetch(stmt_);
    last_ = r;
    conn_.last_result = r;
    if (r == SQL_NO_DATA) {
      has_row_ = false;
      at_end_ = true;
      block_.rows = block_.pos = 0;
      return 100;
    }
    bool clean = r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
    // A rowset can succeed as a whole and still contain rows in error, so each row status is
    // checked before any row is handed out.
    for (SQLULEN i = 0; clean && i < block_.rows && i < kBlockRows; ++i) {
      clean = block_.status[i] != SQL_ROW_ERROR;
    }
    if (!clean || block_.rows == 0) {
      // A value that does not convert (SQLite may keep a text in a numeric column): on SQLite,
      // whose cursor scrolls, the rest is read row by row, where such a value is kept as its
      // text; elsewhere it is the fetch's error.
      if (conn_.engine() == Engine::kSQLite) {
        EndBlock();
        return kReread;
      }
      has_row_ = false;
      // If the call itself succeeded and only a row failed, Check sets no error, so the text is
      // set here.
      if (Check(r, "fetch")) conn_.SetError("fetch: " + conn_.Diagnostics(SQL_HANDLE_STMT, stmt_));
      return -1;
    }
    block_.pos = 0;
  }
  ++rows_fetched_;
  has_row_ = true;
  return 0;
}

bool Statement::BlockValue(int column, CellValue* out) const {
  // Column 2 at position 3 lies at kBlockRows + 3, matching the layout bound by StartBlock.
  size_t at = static_cast<size_t>(column - 1) * kBlockRows + block_.pos;
  out->null = block_.indicators[at] == SQL_NULL_DATA;
  out->storage = StorageOf(columns_[static_cast<size_t>(column - 1)].type);
  out->integer = out->null ? 0 : block_.values[at].integer;
  out->real = out->null ? 0 : block_.values[at].real;
  if (out->storage == Storage::kInteger) out->real = 0;
  out->bytes = {};
  return true;
}

// Doubles the row number until a row is missing, then halves the gap. With 5 rows, 1, 2 and 4
// exist and 8 does not; 6 is missing and 5 exists, so the count is 5. Needs a scrollable cursor.
int64_t Statement::CountRowsByProbing() {
  // The driver holds the whole result: find the last row by absolute positioning, then go back
  // to where the caller is.
  auto exists = [&](int64_t k) {
    return Succeeded(SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(k)));
  };
  // A probe reads one row, not a block.
  if (block_.on) SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  // Row lo exists, or is 0 for before the first, and hi is the candidate; once the first loop
  // ends, row hi is known to be missing. An empty result ends with 0 and 1.
  int64_t lo = 0, hi = 1;
  while (exists(hi)) {
    lo = hi;
    if (hi > (int64_t{1} << 40)) {
      if (block_.on) EndBlock();  // row by row from here: the place is lost
      return -1;
    }
    hi *= 2;
  }
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    if (exists(mid)) lo = mid; else hi = mid;
  }
  // Back to the current row (0: before the first). Its values read so far stay valid; the
  // driver starts the row afresh, so those not read yet come from the same row. A block fetch
  // starts its rowset there.
  if (block_.on) SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlockRows), 0);
  SQLFetchScroll(stmt_, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(rows_fetched_));
  if (block_.on) {
    // The rowset now starts at the current row, so its position is 0. Before the first row the
    // rowset counts as empty, which makes the next FetchBlock ask the driver.
    block_.pos = 0;
    if (rows_fetched_ == 0) block_.rows = 0;
  }
  return lo;
}

// Returns the count, or -1 if it is unknown, and remembers the answer until Reset. For a statement
// without columns it is the number of affected rows.
int64_t Statement::RowCount() {
  if (!executed_) return -1;
  if (row_count_ != -2) return row_count_;
  if (columns_.empty() || conn_.engine() == Engine::kPostgreSQL) {
    SQLLEN n = -1;
    row_count_ = Succeeded(SQLRowCount(stmt_, &n)) && n >= 0 ? n : -1;
  } else if (at_end_) {
    row_count_ = rows_fetched_;
  } else if (conn_.Confined()) {
    row_count_ = -1;  // read forward only (ChooseCursor): not known before the end
  } else {
    row_count_ = CountRowsByProbing();
  }
  return row_count_;
}

// Reads one cell of the current row into cells_. Value calls it in column order, since a driver
// need not allow SQLGetData to go back to an earlier column.
bool Statement::ReadCell(int column) {
  Cell& cell = cells_[static_cast<size_t>(column - 1)];
  const ColumnInfo& info = columns_[static_cast<size_t>(column - 1)];
  auto col = static_cast<SQLUSMALLINT>(column);
  SQLLEN ind = 0;
  Storage storage = StorageOf(info.type);
  if (storage == Storage::kInteger || storage == Storage::kDouble) {
    SQLRETURN r = storage == Storage::kInteger
                      ? SQLGetData(stmt_, col, SQL_C_SBIGINT, &cell.integer, sizeof cell.integer, &ind)
                      : SQLGetData(stmt_, col, SQL_C_DOUBLE, &cell.real, sizeof cell.real, &ind);
    if (Succeeded(r)) {
      cell.null = ind == SQL_NULL_DATA;
      cell.storage = storage;
      return true;
    }
    // SQLite may keep any value in a numeric column: keep what does not convert as its text.
    if (FirstState(SQL_HANDLE_STMT, stmt_) != "22018" && !Check(r, "read")) return false;
    storage = Storage::kText;
  }
  cell.storage = storage;
  // An offset is stored instead of a pointer because the arena may move when it grows.
  cell.offset = arena_.size();
  SQLSMALLINT ctype = storage == Storage::kBinary ? SQL_C_BINARY : SQL_C_CHAR;
  size_t terminator = ctype == SQL_C_CHAR ? 1 : 0;
  size_t chunk = 256;
  // Under the thread's value limit (a confined connection's) a longer value is refused, never
  // read whole; a long value is read in pieces, and the thread's deadline ends the reading between
  // them.
  const size_t most = conn_.Confined() ? ThreadValueLimit() : 0;
  // A 1000-byte text arrives in two pieces: the first chunk of 256 holds 255 bytes and a
  // terminator, and the reported 1000 leaves 745, so the next chunk is 746. If the driver gives no
  // total, the chunk size about doubles each time.
  for (;;) {
    if (most != 0) chunk = std::min(chunk, kLongPiece);
    if (ThreadDeadlinePassed()) {
      arena_.resize(cell.offset);
      conn_.SetError("read: the time limit has passed");
      return false;
    }
    size_t start = arena_.size();
    arena_.resize(start + chunk);
    SQLRETURN r = SQLGetData(stmt_, col, ctype, arena_.data() + start, static_cast<SQLLEN>(chunk), &ind);
    if (r == SQL_NO_DATA) {
      arena_.resize(start);
      break;
    }
    if (!Check(r, "read")) {
      arena_.resize(cell.offset);
      return false;
    }
    if (ind == SQL_NULL_DATA) {
      arena_.resize(start);
      cell.null = true;
      cell.length = 0;
      return true;
    }
    size_t got = chunk - terminator;
    bool more = r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > got);
    if (!more) got = static_cast<size_t>(ind);
    // Cuts off the terminator and unused space, so the next piece joins directly to this one.
    arena_.resize(start + got);
    size_t length = arena_.size() - cell.offset;
    // Where the driver reports the remaining length, the full size is known after the first piece,
    // and an overlong value is refused before the rest is read.
    size_t total = more && ind != SQL_NO_TOTAL ? length + (static_cast<size_t>(ind) - got) : length;
    if (most != 0 && total > most) {
      arena_.resize(cell.offset);
      SQLFreeStmt(stmt_, SQL_CLOSE);  // the rest of the value and of the result is not read
      has_row_ = false;
      at_end_ = true;
      conn_.SetError("read: a value longer than " + std::to_string(most) + " bytes");
      MeetThreadValueLimit();
      return false;
    }
    if (!more) break;
    size_t left = ind == SQL_NO_TOTAL ? chunk * 2 : static_cast<size_t>(ind) - got;
    chunk = left + terminator;
  }
  cell.null = false;
  cell.length = arena_.size() - cell.offset;
  return true;
}

bool Statement::Value(int column, CellValue* out) {
  if (!has_row_) {
    conn_.SetError("no row fetched");
    return false;
  }
  if (column < 1 || column > ColumnCount()) {
    conn_.SetError("invalid column number " + std::to_string(column));
    return false;
  }
  // In a block the values are already in memory, so columns can be read in any order and
  // SQLGetData is not used.
  if (block_.on) return BlockValue(column, out);
  // Earlier columns are read on the way and kept, so asking for them later still works.
  while (next_unread_ <= column) {
    if (!ReadCell(next_unread_)) return false;
    ++next_unread_;
  }
  const Cell& cell = cells_[static_cast<size_t>(column - 1)];
  out->null = cell.null;
  out->storage = cell.storage;
  out->integer = cell.integer;
  out->real = cell.real;
  // The view points into the arena: reading a further column may move it, and the next Fetch
  // clears it, so bytes needed longer must be copied.
  out->bytes = std::string_view(arena_).substr(cell.offset, cell.length);
  return true;
}

// Hands the raw bytes to the sink in pieces without keeping them, and stops with false when the
// sink refuses one. A null value returns true without calling the sink.
bool Statement::ReadLong(int column, const std::function<bool(const char*, size_t)>& sink) {
  if (!has_row_ || column < 1 || column > ColumnCount()) {
    conn_.SetError("no row fetched");
    return false;
  }
  if (block_.on) {  // a number: its text
    CellValue v;
    BlockValue(column, &v);
    if (v.null) return true;
    std::string text = v.storage == Storage::kInteger ? IntegerText(v.integer) : DoubleText(v.real);
    return sink(text.data(), text.size());
  }
  char buf[65536];
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN r = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_BINARY, buf, sizeof buf, &ind);
    if (r == SQL_NO_DATA) break;
    if (!Check(r, "read")) return false;
    if (ind == SQL_NULL_DATA) break;
    // Binary data has no terminator, so a full buffer counts whole: 100000 bytes come as 65536 and
    // then 34464.
    size_t got = (r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf)))
                     ? sizeof buf : static_cast<size_t>(ind);
    if (got > 0 && !sink(buf, got)) return false;
    if (r == SQL_SUCCESS) break;
  }
  // The value has been consumed from the driver, so a later Value must not try to read this column
  // again.
  next_unread_ = column + 1;
  return true;
}

// Takes the first column of the first row as an integer. The fallback stays in place for an empty
// result or a null; other types are converted to double first, and the cast drops the fraction.
bool Statement::QueryInt(std::string_view sql, std::span<const Param> params, int64_t fallback, int64_t* out) {
  *out = fallback;
  if (!Execute(sql, params)) return false;
  int f = Fetch();
  if (f < 0) return false;
  if (f == 0) {
    CellValue v;
    if (!Value(1, &v)) return false;
    if (!v.null && v.storage == Storage::kInteger) {
      *out = v.integer;
    } else if (!v.null) {
      double d = 0;
      int len = 0;
      std::string error;
      if (CopyValue(v, ReadRequest{Column(1).type, 8, false}, &d, &len, &error) != 0) {
        conn_.SetError(error);
        return false;
      }
      *out = static_cast<int64_t>(d);
    }
  }
  // Closes the cursor, as further rows are not wanted and an open result could hold locks.
  SQLFreeStmt(stmt_, SQL_CLOSE);
  return true;
}

// Prepares the text on this same handle just to count its markers, and returns -1 on failure. A
// statement prepared earlier must be prepared again before ExecutePrepared.
int Statement::ParameterCount(std::string_view sql) {
  SQLFreeStmt(stmt_, SQL_CLOSE);
  prepared_ = false;  // what Prepare prepared is gone
  if (!Check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                        static_cast<SQLINTEGER>(sql.size())), "prepare")) {
    return -1;
  }
  SQLSMALLINT n = 0;
  if (!Check(SQLNumParams(stmt_, &n), "prepare")) return -1;
  return n;
}

}  // namespace vcore::odbc
