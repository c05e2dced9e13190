// Batched statements on both engines: rows of each kind of column through more statements than
// one, and a column alike in every row.
#include <gtest/gtest.h>

#include "platform/core/db/odbc_handles.h"
#include "platform/core/db/sql_batch.h"
#include "platform/core/db/tests/db_fixture.h"

namespace {

using vcore::odbc::BatchCell;
using vcore::odbc::BatchColumn;

class SqlBatch : public dbtest::DbTest {};
VOLMORA_ON_BOTH_ENGINES(SqlBatch);

TEST_P(SqlBatch, RowsOfEachKindGoInAndAColumnAlikeMustBeAlike) {
  int h = Open("Volmora");
  Exec(h, "CREATE TABLE Batched (A INTEGER, B DOUBLE PRECISION, C INTEGER)");
  constexpr BatchColumn kColumns[] = {BatchColumn::kInteger, BatchColumn::kReal, BatchColumn::kSame};
  const size_t n = vcore::odbc::kArrayBatchRows + 1234;  // more than one statement on either engine
  // Writes the n rows; row `odd` has another C than the rest. The connection's error on failure.
  auto write = [&](size_t odd) {
    auto c = vcore::odbc::LockConnection(h);
    if (!c) return std::string("no connection");
    bool ok = vcore::odbc::RunBatches(c->conn, "INSERT INTO Batched (A, B, C) ", "", kColumns, n,
                                     [&](size_t i, BatchCell* cells) {
                                       cells[0].integer = static_cast<int32_t>(i);
                                       cells[1].real = static_cast<double>(i) / 4;
                                       cells[2].integer = i == odd ? 8 : 7;
                                     });
    return ok ? std::string() : c->conn.Error();
  };
  ASSERT_EQ(write(n), "");
  EXPECT_EQ(Query(h, "SELECT count(*), sum(A), min(C), max(C) FROM Batched WHERE B * 4 = A"),
            (std::vector<dbtest::Row>{{std::to_string(n), std::to_string(n * (n - 1) / 2), "7", "7"}}));
  // A row unlike the others fails its batch before it runs; the batches before it stay.
  Exec(h, "DELETE FROM Batched");
  EXPECT_NE(write(n - 5).find("column 3 differs between rows"), std::string::npos);
  EXPECT_EQ(Query(h, "SELECT count(*), max(A) FROM Batched"),
            (std::vector<dbtest::Row>{Pg() ? dbtest::Row{"50000", "49999"} : dbtest::Row{"51000", "50999"}}));
}

}  // namespace
