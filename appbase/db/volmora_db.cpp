// The database class: connection, statements, rows and the error rule (see volmora_db.h).
#include "appbase/db/volmora_db.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

constexpr size_t kServerMax = 63;
constexpr size_t kNameBuffer = 64;  // column and table names as the core gives them
constexpr int kMaxTables = 256;

std::string Upper(const char* text, size_t max) {
  std::string_view view(text != nullptr ? text : "");
  return vos::UpperAscii(view.substr(0, max));
}

}  // namespace

volmora::volmora() = default;

volmora::~volmora() {
  SaveTrace();
  if (connection_ != 0 && !borrowed_) ODBC_Close(connection_);
}

// The thrown text is a copy kept per thread until the thread's next such throw: a handler often
// runs after the object that failed has gone with its scope.
template <class T>
T volmora::Fail(T result) {
  if (throw_) {
    thread_local char thrown[sizeof error_];
    std::snprintf(thrown, sizeof thrown, "%s", error_);
    throw static_cast<const char*>(thrown);
  }
  return result;
}
template int volmora::Fail<int>(int);

int volmora::FailF(int result, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  return Fail(result);
}

int volmora::FailCore(int result, int code) {
  ODBC_GetError(code, sizeof error_, error_);
  return Fail(result);
}

int volmora::SetServer(const char* name) {
  server_ = Upper(name, kServerMax);
  return 1;
}

int volmora::Open(const char* dsn) {
  executed_ = false;
  fetched_ = false;
  std::string name = Upper(dsn, kServerMax);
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
  open_dsn_ = Upper(dsn, kServerMax);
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

int volmora::ExecuteBound(const char* sql, const core::odbc::Param* params, int count) {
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

int volmora::ColNumbers() {
  if (column_count_ >= 0) return column_count_;
  if (connection_ == 0) return FailF(0, "ColNumbers(): DSN not open");
  int count = 0, cell = 4;
  Call("ODBC_GetData");
  int n = ODBC_GetData(connection_, 0, &cell, &count);
  if (n < 0) return FailCore(0, connection_);
  // Sized by the count the core reports: a wide result never runs past the table.
  column_names_.assign(static_cast<size_t>(n), std::string());
  column_types_.assign(static_cast<size_t>(n), 0);
  column_figures_.assign(static_cast<size_t>(n), 0);
  for (int i = 1; i <= n; ++i) {
    char name[kNameBuffer] = {0};
    int type = sizeof name;
    int figure = ODBC_GetData(connection_, -i, &type, name);
    if (figure < 0) return FailCore(0, connection_);
    column_names_[static_cast<size_t>(i - 1)] = name;
    column_types_[static_cast<size_t>(i - 1)] = type;
    column_figures_[static_cast<size_t>(i - 1)] = figure;
  }
  int32_t rows = -1;
  cell = 4;
  if (ODBC_GetData(connection_, -100, &cell, &rows) < 0) return FailCore(0, connection_);
  row_count_ = rows;
  column_count_ = n;
  return n;
}

const char* volmora::ColumnName(int i) const {
  return i >= 1 && static_cast<size_t>(i) <= column_names_.size() ? column_names_[static_cast<size_t>(i - 1)].c_str()
                                                                   : "";
}

int volmora::ColumnType(int i) const {
  return i >= 1 && static_cast<size_t>(i) <= column_types_.size() ? column_types_[static_cast<size_t>(i - 1)] : 0;
}

int volmora::ColumnFigure(int i) const {
  return i >= 1 && static_cast<size_t>(i) <= column_figures_.size() ? column_figures_[static_cast<size_t>(i - 1)]
                                                                     : 0;
}

int volmora::Name2Num(const char* name) {
  int n = ColNumbers();
  for (int i = 1; name != nullptr && i <= n; ++i) {
    if (strcasecmp(ColumnName(i), name) == 0) return i;
  }
  return FailF(100, "Name2Num(%.200s) unknown", name != nullptr ? name : "(null)");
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
