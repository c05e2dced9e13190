// The database class: connection, statements and rows (see volmora_db.h).
#include "appbase/db/volmora_db.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vapp {

namespace {

// Also bounds data source names, so the names Open compares have all been cut and upper-cased the
// same way.
constexpr size_t kServerMax = 63;
constexpr size_t kNameBuffer = 64;  // table names as the core gives them
constexpr int kMaxTables = 256;

}  // namespace

volmora::volmora() = default;

volmora::~volmora() {
  SaveTrace();
  if (connection_ != 0 && !borrowed_) ODBC_Close(connection_);
}

int volmora::SetServer(const char* name) {
  server_ = vos::UpperAscii(name != nullptr ? name : "", kServerMax);
  return 1;
}

int volmora::Open(const char* dsn) {
  executed_ = false;
  fetched_ = false;
  std::string name = vos::UpperAscii(dsn != nullptr ? dsn : "", kServerMax);
  if (connection_ != 0) {
    // Compares with the server of the last successful open, so a SetServer in between forces a
    // reconnect. Even when the connection is kept, the flags cleared above make Fetch refuse until
    // the next statement.
    if (name == open_dsn_ && server_ == open_server_) return 1;
    Close();
  }
  SaveTrace();
  // With server "SRV1" and data source "plant" the core gets "$SRV1$PLANT"; without a server just
  // "PLANT".
  std::string full = server_.empty() ? name : "$" + server_ + "$" + name;
  int code = 0;
  Call("ODBC_Open");
  connection_ = ODBC_Open(full.c_str(), &code);
  // There is no handle to ask, so the open's own code goes in as the source; when negative it also
  // becomes ErrorCode().
  if (connection_ == 0) FailCore(0, code);
  borrowed_ = false;
  open_dsn_ = name;
  open_server_ = server_;
  return 1;
}

int volmora::Close() {
  SaveTrace();
  if (connection_ != 0) {
    Call("ODBC_Close");
    ODBC_Close(connection_);
  }
  connection_ = 0;
  borrowed_ = false;
  executed_ = fetched_ = false;
  tables_read_ = false;
  tables_.clear();
  open_dsn_.clear();
  open_server_.clear();
  return 1;
}

void volmora::Borrow(int connection, const char* dsn) {
  // Ends whatever connection is held, so the handle passed in must not be that same one.
  Close();
  connection_ = connection;
  borrowed_ = true;
  open_dsn_ = vos::UpperAscii(dsn != nullptr ? dsn : "", kServerMax);
  open_server_ = server_;
}

const std::vector<std::string>& volmora::Tables() {
  if (tables_read_ || connection_ == 0) return tables_;
  // Set before reading, so a failed or partial read is not repeated until Close resets it.
  tables_read_ = true;
  int count = 0, cell = 4;
  Call("ODBC_GetData");
  // Index -200 gives the number of tables and -200 - i the name of table i, so the third is read
  // at -203.
  if (ODBC_GetData(connection_, -200, &cell, &count) >= 0) {
    for (int i = 1; i <= count && i <= kMaxTables; ++i) {
      char table[kNameBuffer] = {0};
      cell = sizeof table;
      if (ODBC_GetData(connection_, -200 - i, &cell, table) < 0) break;
      tables_.emplace_back(table);
    }
  }
  return tables_;
}

void volmora::NewStatement() {
  // -1 means not described yet and makes ColNumbers ask the core again.
  column_count_ = -1;
  row_count_ = -1;
  executed_ = fetched_ = false;
  trace_par_ = nullptr;
}

int volmora::Execute(const char* sql) { return Run(sql, nullptr, 0, false); }

int volmora::ExecuteBound(const char* sql, const vcore::odbc::Param* params, int count) {
  return Run(sql, params, count, true);
}

int volmora::Run(const char* sql, const vcore::odbc::Param* params, int count, bool bound) {
  NewStatement();
  sql_.clear();
  if (sql == nullptr) FailF(0, "Execute(): no SQL text");
  sql_ = sql;
  if (sql_.size() > sql_limit_) {
    // The real length is kept for the message before the text is cut to the limit.
    size_t n = sql_.size();
    sql_.resize(sql_limit_);
    FailF(0, "Execute('%50.50s'..): SQL text of %zu characters, at most %zu", sql_.c_str(), n, sql_limit_);
  }
  if (connection_ == 0) FailF(0, "Execute('%50.50s'..): DSN not open", sql_.c_str());
  Call(bound ? "ODBC_ExecuteBound" : "ODBC_Execute");
  int ok = bound ? ODBC_ExecuteBound(connection_, sql_.c_str(), params, count) : ODBC_Execute(connection_, sql_.c_str());
  if (ok == 0) FailCore(0, connection_);
  // The archive command deletes and leaves no result to describe.
  std::string_view text(sql_);
  // For a text of blanks only the search gives npos; the minimum turns that into the whole length,
  // leaving an empty view.
  text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  if (!bound && vos::StartsWithNoCase(text, "DELETE=")) {
    // Zero counts as described, so ColNumbers returns it without asking the core.
    column_count_ = 0;
  } else {
    ColNumbers();
  }
  error_[0] = '\0';
  // Reached only when the columns were read too; a throw before this leaves Fetch refusing.
  executed_ = true;
  return 1;
}

int volmora::Fetch() {
  fetched_ = false;
  if (connection_ == 0) FailF(-1, "Fetch(): DSN not open");
  if (!executed_) FailF(-1, "Fetch(): SQL not executed");
  Call("ODBC_Fetch");
  int r = ODBC_Fetch(connection_);
  if (r == 0) {
    // Set before tracing, because TraceRow reads the new row through the getters.
    fetched_ = true;
    if (trace_par_ != nullptr) TraceRow();
    return 0;
  }
  if (r == 100) return 100;
  FailCore(r, connection_);
}

bool volmora::InTransaction() const {
  // The handles are compared because the object may have been reopened since the transaction
  // began.
  return transaction_ != nullptr && transaction_->Open() && transaction_->Connection() == connection_;
}

Transaction::Transaction(volmora& db) : db_(db), connection_(db.Connection()) {
  if (connection_ == 0) throw DbError("Transaction: DSN not open");
  if (ODBC_Begin(connection_) == 0) Throw("Transaction");
  open_ = true;
  db_.transaction_ = this;
}

Transaction::~Transaction() {
  Rollback();
  // A later Transaction may have registered itself meanwhile; its entry must stay.
  if (db_.transaction_ == this) db_.transaction_ = nullptr;
}

void Transaction::Commit() {
  if (!open_) throw DbError("Commit: no transaction open");
  // Cleared first, so that after a failed flush the destructor does not roll back again.
  open_ = false;
  if (ODBC_Flush(connection_) == 0) Throw("Commit");  // the engine has undone the writes
}

void Transaction::Rollback() {
  if (!open_) return;
  open_ = false;
  // The result is ignored, as this also runs in the destructor, which must not throw.
  ODBC_Rollback(connection_);
}

void Transaction::Throw(const char* what) {
  char text[1024] = {0};
  ODBC_GetError(connection_, sizeof text, text);
  throw DbError(std::string(what) + ": " + text);
}

}  // namespace vapp
