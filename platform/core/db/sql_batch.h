// Many rows through one prepared statement, so that a flush of the archive costs a few round
// trips instead of one per value: on SQLite "<head> VALUES (?,..),(?,..),... <tail>" with a fixed
// number of rows per execution; on PostgreSQL "<head> SELECT unnest(?) AS column1, .. <tail>"
// with one array parameter per column (a column alike in every row takes a single value), which
// the server reads in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/core/db/odbc_connection.h"

namespace vcore::odbc {

// One parameter of a row.
struct BatchCell {
  int32_t integer = 0;
  double real = 0;
};

// The kind of a column: an integer or a double of each row, or an integer that every row of one
// call has alike (on PostgreSQL sent once; a statement needs a column of another kind besides).
enum class BatchColumn { kInteger, kReal, kSame };
using BatchColumns = std::span<const BatchColumn>;

// The most rows one execution takes on PostgreSQL (more go in several).
inline constexpr size_t kArrayBatchRows = 50000;

// Runs head + rows + tail over `count` rows; fill(i, cells) writes the cells of row i. The rows
// stand where an INSERT takes its VALUES or a FROM its subquery, with the columns named column1,
// column2, ... on both engines. false with the connection's error on the first failure (a column
// of kind kSame that differs within a batch of rows fails it before it runs).
bool RunBatches(Connection& conn, std::string_view head, std::string_view tail, BatchColumns columns, size_t count,
                const std::function<void(size_t, BatchCell*)>& fill);

}  // namespace vcore::odbc
