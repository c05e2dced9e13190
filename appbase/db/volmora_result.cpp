// The database class's error rule (the failure's text kept in the object and thrown) and the
// column table of the last result: the layer the connection, value and trace files build on.
#include <strings.h>

#include <cstdarg>
#include <cstdio>

#include "appbase/db/volmora_db.h"

using namespace vcommon;

namespace vapp {

namespace {

constexpr size_t kNameBuffer = 64;  // column names as the core gives them

}  // namespace

void volmora::Fail(int code) {
  error_code_ = code;
  throw DbError(code, error_);
}

void volmora::FailF(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  Fail(code);
}

void volmora::FailCore(int code, int source) {
  ODBC_GetError(source, sizeof error_, error_);
  Fail(source < 0 ? source : code);
}

int volmora::ColNumbers() {
  if (column_count_ >= 0) return column_count_;
  if (connection_ == 0) FailF(0, "ColNumbers(): DSN not open");
  int count = 0, cell = 4;
  Call("ODBC_GetData");
  int n = ODBC_GetData(connection_, 0, &cell, &count);
  if (n < 0) FailCore(0, connection_);
  // Sized by the count the core reports: a wide result never runs past the table.
  column_names_.assign(static_cast<size_t>(n), std::string());
  column_types_.assign(static_cast<size_t>(n), 0);
  column_figures_.assign(static_cast<size_t>(n), 0);
  for (int i = 1; i <= n; ++i) {
    char name[kNameBuffer] = {0};
    int type = sizeof name;
    int figure = ODBC_GetData(connection_, -i, &type, name);
    if (figure < 0) FailCore(0, connection_);
    column_names_[static_cast<size_t>(i - 1)] = name;
    column_types_[static_cast<size_t>(i - 1)] = type;
    column_figures_[static_cast<size_t>(i - 1)] = figure;
  }
  int32_t rows = -1;
  cell = 4;
  if (ODBC_GetData(connection_, -100, &cell, &rows) < 0) FailCore(0, connection_);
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

int volmora::FindColumn(const char* name) {
  int n = ColNumbers();
  for (int i = 1; name != nullptr && i <= n; ++i) {
    if (strcasecmp(ColumnName(i), name) == 0) return i;
  }
  return 0;
}

int volmora::Name2Num(const char* name) {
  int i = FindColumn(name);
  if (i == 0) FailF(100, "Name2Num(%.200s) unknown", name != nullptr ? name : "(null)");
  return i;
}

bool volmora::HasColumn(int column) {
  if (column < 1 || column > ColNumbers()) FailF(0, "GetData(%d): invalid column number", column);
  return true;
}

}  // namespace vapp
