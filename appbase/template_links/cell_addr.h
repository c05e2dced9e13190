// A1 names of cells and ranges, as the spreadsheet facade and the report fill pass them:
// column 1 is "A", 26 "Z", 27 "AA", 702 "ZZ", 703 "AAA"; rows and columns are 1-based.
#pragma once

#include <string>

namespace vlinks {

// The column letters of a 1-based column; "" for a column below 1.
std::string ColumnLetters(int column);
// "B3" for row 3, column 2; "" when the row or the column is below 1.
std::string CellAddr(int row, int column);
// "A1:C5": the cell (row, column) and the cell rows - 1 and columns - 1 further; "" when a
// corner has no name (a count below 1 included).
std::string RangeAddr(int row, int column, int rows, int columns);

}  // namespace vlinks
