// Batched statements (see sql_batch.h).
#include "platform/core/db/sql_batch.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace vcore::odbc {
namespace {

constexpr size_t kSQLiteRows = 500;   // one parameter per cell

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The statement of head + `rows` rows + tail (see sql_batch.h).
std::string BatchSql(Engine engine, std::string_view head, std::string_view tail, BatchColumns columns, size_t rows) {
  std::string sql;
  if (engine == Engine::kPostgreSQL) {
    // The arrays unnested side by side in the select list, a row at a time (unnest in FROM would
    // first copy each array's rows into a store of their own).
    sql.append(head).append("SELECT ");
    for (size_t k = 0; k < columns.size(); ++k) {
      sql += k ? ", " : "";
      sql += columns[k] == BatchColumn::kReal    ? "unnest(CAST(? AS DOUBLE PRECISION[]))"
             : columns[k] == BatchColumn::kSame ? "CAST(? AS INTEGER)"
                                                : "unnest(CAST(? AS INTEGER[]))";
      sql += " AS column" + std::to_string(k + 1);
    }
    sql += " ";
  } else {
    std::string one = "(";
    for (size_t k = 0; k < columns.size(); ++k) one += k ? ",?" : "?";
    one += ")";
    // The SQLite driver keeps the compiled form only of a statement it takes for a query (one
    // that starts with SELECT or WITH) and compiles any other again at every execution, which
    // for a statement of hundreds of rows costs more than writing them: a WITH clause that names
    // nothing makes it keep the statement.
    sql = "WITH unused(n) AS (SELECT 1) ";
    sql.reserve(sql.size() + head.size() + tail.size() + 8 + rows * (one.size() + 1));
    sql.append(head).append("VALUES ");
    for (size_t i = 0; i < rows; ++i) {
      if (i) sql += ",";
      sql += one;
    }
    sql += " ";
  }
  return sql.append(tail);
}

// A statement prepared for batches of rows, kept by its connection: an archive flush runs the
// same few statements every time.
class Prepared : public KeptStatement {
 public:
  Prepared(Connection& conn, BatchColumns columns)
      : conn_(conn), columns_(columns.begin(), columns.end()), arrays_(conn.engine() == Engine::kPostgreSQL) {}
  ~Prepared() override {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // Whether the statement takes a batch of `rows` rows: any on PostgreSQL, else the number it was
  // prepared for.
  bool Takes(size_t rows) const { return arrays_ || rows == rows_; }

  bool Prepare(std::string& sql, size_t rows) {
    rows_ = rows;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, conn_.handle(), &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      conn_.SetError("no statement handle (connection closed)");
      return false;
    }
    if (!Check(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())))) {
      return false;
    }
    cells_.assign((arrays_ ? 1 : rows) * columns_.size(), BatchCell{});
    same_.assign(columns_.size(), 0);
    if (arrays_) {
      texts_.assign(columns_.size(), std::string());
      lengths_.assign(columns_.size(), 0);
      return true;
    }
    // The last parameter first: drivers grow their table of bound parameters to the highest
    // number bound so far, so binding in ascending order would regrow (and copy) it at every one.
    for (size_t i = cells_.size(); i-- > 0;) {
      auto n = static_cast<SQLUSMALLINT>(i + 1);
      BatchCell& c = cells_[i];
      const bool real = columns_[i % columns_.size()] == BatchColumn::kReal;
      SQLRETURN r = real ? SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &c.real, 0,
                                            nullptr)
                         : SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c.integer, 0,
                                            nullptr);
      if (!Check(r)) return false;
    }
    return true;
  }

  // Writes rows first.. first+rows-1 through `fill` and runs the statement over them.
  bool Execute(size_t first, size_t rows, const std::function<void(size_t, BatchCell*)>& fill) {
    const size_t width = columns_.size();
    if (!arrays_) {
      for (size_t i = 0; i < rows; ++i) {
        fill(first + i, cells_.data() + i * width);
        if (!Alike(i, cells_.data() + i * width)) return false;
      }
      return Run();
    }
    for (std::string& t : texts_) t.assign(1, '{');
    char number[32];
    for (size_t i = 0; i < rows; ++i) {
      fill(first + i, cells_.data());
      if (!Alike(i, cells_.data())) return false;
      for (size_t k = 0; k < width; ++k) {
        if (columns_[k] == BatchColumn::kSame) continue;
        auto r = columns_[k] == BatchColumn::kReal ? std::to_chars(number, number + sizeof number, cells_[k].real)
                                                   : std::to_chars(number, number + sizeof number, cells_[k].integer);
        texts_[k].append(number, r.ptr).push_back(',');
      }
    }
    // The buffers are bound anew at each execution: they move as they grow.
    for (size_t k = 0; k < width; ++k) {
      if (columns_[k] == BatchColumn::kSame) {
        texts_[k] = std::to_string(same_[k]);
      } else {
        texts_[k].back() = '}';
      }
      lengths_[k] = static_cast<SQLLEN>(texts_[k].size());
      if (!Check(SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                  SQL_LONGVARCHAR, texts_[k].size(), 0, texts_[k].data(), lengths_[k],
                                  &lengths_[k]))) {
        return false;
      }
    }
    return Run();
  }

 private:
  // Whether row i of a batch has the values of its first in the columns alike in every row.
  bool Alike(size_t i, const BatchCell* row) {
    for (size_t k = 0; k < columns_.size(); ++k) {
      if (columns_[k] != BatchColumn::kSame) continue;
      if (i == 0) {
        same_[k] = row[k].integer;
      } else if (row[k].integer != same_[k]) {
        conn_.SetError("batch: column " + std::to_string(k + 1) + " differs between rows");
        return false;
      }
    }
    return true;
  }

  // The statements return no rows; the SQLite driver, which takes them for queries, keeps an
  // empty result open: it is closed, so that a kept statement holds nothing between calls.
  bool Run() {
    if (!conn_.FollowDeadline()) return false;
    bool ok = Check(SQLExecute(stmt_));
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return ok;
  }

  bool Check(SQLRETURN r) {
    conn_.last_result = r;
    if (Succeeded(r) || r == SQL_NO_DATA) return true;
    conn_.SetError("batch: " + conn_.Diagnostics(SQL_HANDLE_STMT, stmt_));
    return false;
  }

  Connection& conn_;
  std::vector<BatchColumn> columns_;
  bool arrays_;
  size_t rows_ = 0;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<BatchCell> cells_;      // the bound cells, or one row's on PostgreSQL
  std::vector<std::string> texts_;    // PostgreSQL: one array literal per column
  std::vector<SQLLEN> lengths_;
  std::vector<int32_t> same_;         // the value of each column alike in every row
};

}  // namespace

bool RunBatches(Connection& conn, std::string_view head, std::string_view tail, BatchColumns columns, size_t count,
                const std::function<void(size_t, BatchCell*)>& fill) {
  const size_t most = conn.engine() == Engine::kPostgreSQL ? kArrayBatchRows : kSQLiteRows;
  size_t done = 0;
  while (done < count) {
    std::string sql = BatchSql(conn.engine(), head, tail, columns, std::min(count - done, most));
    // The key tells the kinds of the columns too: on SQLite the text does not.
    std::string key = sql;
    for (BatchColumn kind : columns) key += kind == BatchColumn::kReal ? 'd' : kind == BatchColumn::kSame ? 's' : 'i';
    auto* st = static_cast<Prepared*>(conn.Kept(key));
    if (st == nullptr) {
      auto fresh = std::make_unique<Prepared>(conn, columns);
      if (!fresh->Prepare(sql, std::min(count - done, most))) return false;
      st = static_cast<Prepared*>(conn.Keep(key, std::move(fresh)));
    }
    // The same prepared statement serves every batch it takes.
    size_t rows;
    while (done < count && st->Takes(rows = std::min(count - done, most))) {
      if (!st->Execute(done, rows, fill)) {
        conn.Forget(key);
        return false;
      }
      done += rows;
    }
  }
  return true;
}

}  // namespace vcore::odbc
