// A1 names of cells and ranges: the names the report generator writes ("B3", "A1:C5") and the
// reading of such names back into rows and columns. Rows and columns are 1-based unless a name
// says otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vsheet {

// A1 name of a cell: columns 1..26 one letter, higher columns two letters ("AA" is 27).
std::string CellAddr(int row, int column);
// "first:last" of the block of `rows` x `columns` cells starting at (row, column).
std::string RangeAddr(int row, int column, int rows, int columns);

// Letters of a 0-based column as the comment walk writes them: 'A'+c below 26, else two
// letters 'A'+c/26-1 and 'A'+c%26 (26 gives AA, 51 AZ, 52 BA).
std::string ColumnLetters0(int column0);
// Absolute A1 name of a 0-based cell ("$B$3" for row 2, column 1).
std::string AbsoluteA1(int row0, int column0);
// R1C1 name of a 0-based cell ("R3C2" for row 2, column 1).
std::string R1C1(int row0, int column0);

// A rectangle of cells, 1-based and inclusive.
struct CellRange {
  int top = 1, left = 1, bottom = 1, right = 1;
  int Rows() const { return bottom - top + 1; }
  int Columns() const { return right - left + 1; }
  bool operator==(const CellRange&) const = default;
};

// Reads "B3", "$B$3", "A1:C5", "a1" (any case, '$' anywhere a column or row may carry it).
// Columns up to XFD (16384) and rows up to 1048576; anything else gives nullopt.
std::optional<CellRange> ParseRange(std::string_view name);

}  // namespace vsheet
