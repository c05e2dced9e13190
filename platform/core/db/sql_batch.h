// Many rows through one prepared statement: "<head> (?,..),(?,..),... <tail>" with a fixed
// number of rows per execution, so that a flush of the archive costs a few hundred round trips
// instead of one per value, on both engines.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/core/db/odbc_connection.h"

namespace core::odbc {

// One parameter of a row.
struct BatchCell {
  int32_t integer = 0;
  double real = 0;
};

// The kind of each column of a row: false an integer, true a double.
using BatchColumns = std::span<const bool>;

// Runs head + rows + tail over `count` rows; fill(i, cells) writes the cells of row i. A row is
// written "(?, ..)", or `row` (for example "(CAST(? AS INTEGER), ..)") when it is not empty.
// false with the connection's error on the first failure.
bool RunBatches(Connection& conn, std::string_view head, std::string_view tail, BatchColumns columns,
                std::string_view row, size_t count, const std::function<void(size_t, BatchCell*)>& fill);

}  // namespace core::odbc
