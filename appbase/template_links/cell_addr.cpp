// A1 names of cells and ranges.
#include "appbase/template_links/cell_addr.h"

#include <algorithm>
#include <cstdint>

namespace vlinks {

// Turns 1-based rows and columns into A1 names; RangeAddr joins two CellAddr results and gives an
// empty text when either corner has none.
std::string ColumnLetters(int column) {
  std::string letters;
  // No letter stands for zero, hence the c - 1: 28 gives 'B', the remaining 1 gives 'A', reversed
  // to "AB".
  for (long c = column; c > 0; c = (c - 1) / 26) letters += static_cast<char>('A' + (c - 1) % 26);
  std::reverse(letters.begin(), letters.end());
  return letters;
}

std::string CellAddr(int row, int column) {
  if (row < 1 || column < 1) return {};
  return ColumnLetters(column) + std::to_string(row);
}

std::string RangeAddr(int row, int column, int rows, int columns) {
  if (rows < 1 || columns < 1) return {};
  // Widened to long so that the sums cannot overflow int before the limit test.
  long last_row = static_cast<long>(row) + rows - 1, last_column = static_cast<long>(column) + columns - 1;
  if (last_row > INT32_MAX || last_column > INT32_MAX) return {};
  std::string first = CellAddr(row, column), last = CellAddr(static_cast<int>(last_row), static_cast<int>(last_column));
  if (first.empty() || last.empty()) return {};
  return first + ":" + last;
}

}  // namespace vlinks
