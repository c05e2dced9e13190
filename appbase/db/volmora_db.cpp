// The database class: connection, statements and rows (see volmora_db.h).
#include "appbase/db/volmora_db.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vapp {

namespace {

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
    if (name == open_dsn_ && server_ == open_server_) return 1;
    Close();
  }
  SaveTrace();
  std::string full = server_.empty() ? name : "$" + server_ + "$" + name;
  tables_.clear();
  int code = 0;
  Call("ODBC_Open");
  connection_ = ODBC_Open(full.c_str(), &code);
  if (connection_ == 0) return FailCore(0, code);
  borrowed_ = false;
  int count = 0, cell = 4;
  Call("ODBC_GetData");
  if (ODBC_GetData(connection_, -200, &cell, &count) >= 0) {
    for (int i = 1; i <= count && i <= kMaxTables; ++i) {
      char table[kNameBuffer] = {0};
      cell = sizeof table;
      if (ODBC_GetData(connection_, -200 - i, &cell, table) < 0) break;
      tables_.emplace_back(table);
    }
  }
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
  open_dsn_.clear();
  open_server_.clear();
  return 1;
}

void volmora::Borrow(int connection, const char* dsn) {
  Close();
  connection_ = connection;
  borrowed_ = true;
  open_dsn_ = vos::UpperAscii(dsn != nullptr ? dsn : "", kServerMax);
  open_server_ = server_;
}

int volmora::Execute(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format != nullptr ? std::vsnprintf(sql_, sizeof sql_, format, args) : -1;
  va_end(args);
  column_count_ = -1;
  row_count_ = -1;
  executed_ = fetched_ = false;
  trace_par_ = nullptr;
  if (n < 0) {
    sql_[0] = '\0';
    return FailF(0, "Execute(): no SQL text");
  }
  if (static_cast<size_t>(n) >= sizeof sql_) {
    return FailF(0, "Execute('%50.50s'..): SQL text of %d characters, at most %zu", sql_, n, sizeof sql_ - 1);
  }
  if (connection_ == 0) return FailF(0, "Execute('%50.50s'..): DSN not open", sql_);
  Call("ODBC_Execute");
  if (ODBC_Execute(connection_, sql_) == 0) return FailCore(0, connection_);
  if (ColNumbers() == 0 && column_count_ < 0) return 0;
  error_[0] = '\0';
  executed_ = true;
  return 1;
}

int volmora::ExecuteBound(const char* sql, const vcore::odbc::Param* params, int count) {
  column_count_ = -1;
  row_count_ = -1;
  executed_ = fetched_ = false;
  trace_par_ = nullptr;
  if (sql == nullptr) {
    sql_[0] = '\0';
    return FailF(0, "Execute(): no SQL text");
  }
  size_t n = std::strlen(sql);
  if (n >= sizeof sql_) {
    std::snprintf(sql_, sizeof sql_, "%s", sql);
    return FailF(0, "Execute('%50.50s'..): SQL text of %zu characters, at most %zu", sql_, n, sizeof sql_ - 1);
  }
  std::memcpy(sql_, sql, n + 1);
  if (connection_ == 0) return FailF(0, "Execute('%50.50s'..): DSN not open", sql_);
  Call("ODBC_ExecuteBound");
  if (ODBC_ExecuteBound(connection_, sql_, params, count) == 0) return FailCore(0, connection_);
  if (ColNumbers() == 0 && column_count_ < 0) return 0;
  error_[0] = '\0';
  executed_ = true;
  return 1;
}

int volmora::Fetch() {
  fetched_ = false;
  if (connection_ == 0) return FailF(-1, "Fetch(): DSN not open");
  if (!executed_) return FailF(-1, "Fetch(): SQL not executed");
  Call("ODBC_Fetch");
  int r = ODBC_Fetch(connection_);
  if (r == 0) {
    fetched_ = true;
    if (trace_par_ != nullptr) TraceRow();
    return 0;
  }
  if (r == 100) return 100;
  return FailCore(r, connection_);
}

}  // namespace vapp
