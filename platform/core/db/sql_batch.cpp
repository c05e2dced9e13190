// Batched statements (see sql_batch.h).
#include "platform/core/db/sql_batch.h"

#include <sqlext.h>

#include <algorithm>
#include <vector>

namespace core::odbc {
namespace {

constexpr size_t kRowsPerStatement = 500;

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// A statement prepared for `rows` rows with its parameters bound to `cells`.
class Prepared {
 public:
  Prepared(Connection& conn, BatchColumns columns) : conn_(conn), columns_(columns) {}
  ~Prepared() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  bool Prepare(std::string_view head, std::string_view tail, std::string_view row, size_t rows) {
    std::string one = std::string(row);
    if (one.empty()) {
      one = "(";
      for (size_t k = 0; k < columns_.size(); ++k) one += k ? ",?" : "?";
      one += ")";
    }
    // The SQLite driver keeps the compiled form only of a statement it takes for a query (one that
    // starts with SELECT or WITH) and compiles any other again at every execution, which for a
    // statement of hundreds of rows costs more than writing them: a WITH clause that names
    // nothing makes it keep the statement.
    std::string sql = conn_.engine() == Engine::kSQLite ? "WITH unused(n) AS (SELECT 1) " : "";
    sql.reserve(sql.size() + head.size() + tail.size() + rows * (one.size() + 1));
    sql += head;
    for (size_t i = 0; i < rows; ++i) {
      if (i) sql += ",";
      sql += one;
    }
    sql += " ";
    sql += tail;
    cells_.assign(rows * columns_.size(), BatchCell{});
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, conn_.handle(), &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      conn_.SetError("no statement handle (connection closed)");
      return false;
    }
    if (!Check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())))) {
      return false;
    }
    // The last parameter first: drivers grow their table of bound parameters to the highest
    // number bound so far, so binding in ascending order would regrow (and copy) it at every one.
    for (size_t i = cells_.size(); i-- > 0;) {
      auto n = static_cast<SQLUSMALLINT>(i + 1);
      BatchCell& c = cells_[i];
      SQLRETURN r = columns_[i % columns_.size()]
                        ? SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &c.real, 0, nullptr)
                        : SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c.integer, 0,
                                           nullptr);
      if (!Check(r)) return false;
    }
    return true;
  }

  BatchCell* Cells() { return cells_.data(); }

  // The statements return no rows; the SQLite driver, which takes them for queries, wants its
  // empty result closed before the next execution.
  bool Execute() {
    if (conn_.engine() == Engine::kSQLite) SQLFreeStmt(stmt_, SQL_CLOSE);
    return Check(SQLExecute(stmt_));
  }

 private:
  bool Check(SQLRETURN r) {
    conn_.last_result = r;
    if (Succeeded(r) || r == SQL_NO_DATA) return true;
    conn_.SetError("batch: " + conn_.Diagnostics(SQL_HANDLE_STMT, stmt_));
    return false;
  }

  Connection& conn_;
  BatchColumns columns_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<BatchCell> cells_;
};

}  // namespace

bool RunBatches(Connection& conn, std::string_view head, std::string_view tail, BatchColumns columns,
                std::string_view row, size_t count, const std::function<void(size_t, BatchCell*)>& fill) {
  const size_t width = columns.size();
  size_t done = 0;
  while (done < count) {
    size_t rows = std::min(count - done, kRowsPerStatement);
    Prepared st(conn, columns);
    if (!st.Prepare(head, tail, row, rows)) return false;
    // The same prepared statement serves every full batch.
    do {
      for (size_t i = 0; i < rows; ++i) fill(done + i, st.Cells() + i * width);
      if (!st.Execute()) return false;
      done += rows;
    } while (count - done >= rows);
  }
  return true;
}

}  // namespace core::odbc
