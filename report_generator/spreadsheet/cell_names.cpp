// A1 names of cells and ranges.
#include "report_generator/spreadsheet/cell_names.h"

#include <cctype>
#include <cstdio>

namespace vsheet {

std::string CellAddr(int row, int column) {
  char buf[32];
  if (column <= 26) {
    std::snprintf(buf, sizeof buf, "%c%d", 'A' + column - 1, row);
  } else {
    std::snprintf(buf, sizeof buf, "%c%c%d", 'A' - 1 + (column - 1) / 26, 'A' + (column - 1) % 26, row);
  }
  return buf;
}

std::string RangeAddr(int row, int column, int rows, int columns) {
  return CellAddr(row, column) + ":" + CellAddr(row + rows - 1, column + columns - 1);
}

std::string ColumnLetters0(int c) {
  std::string s;
  if (c < 26) {
    s += static_cast<char>('A' + c);
  } else {
    s += static_cast<char>('A' + c / 26 - 1);
    s += static_cast<char>('A' + c % 26);
  }
  return s;
}

std::string AbsoluteA1(int row0, int column0) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%d", row0 + 1);
  return "$" + ColumnLetters0(column0) + buf;
}

std::string R1C1(int row0, int column0) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "R%dC%d", row0 + 1, column0 + 1);
  return buf;
}

namespace {

constexpr int kMaxColumn = 16384;
constexpr int kMaxRow = 1048576;

// One cell name from `s` at `pos`; advances `pos`.
bool ParseCell(std::string_view s, size_t& pos, int& row, int& column) {
  if (pos < s.size() && s[pos] == '$') ++pos;
  int col = 0, letters = 0;
  while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) {
    if (++letters > 3) return false;
    col = col * 26 + (std::toupper(static_cast<unsigned char>(s[pos])) - 'A' + 1);
    ++pos;
  }
  if (letters == 0 || col > kMaxColumn) return false;
  if (pos < s.size() && s[pos] == '$') ++pos;
  long r = 0;
  int digits = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    if (++digits > 7) return false;
    r = r * 10 + (s[pos] - '0');
    ++pos;
  }
  if (digits == 0 || r < 1 || r > kMaxRow) return false;
  row = static_cast<int>(r);
  column = col;
  return true;
}

}  // namespace

std::optional<CellRange> ParseRange(std::string_view name) {
  size_t pos = 0;
  CellRange r;
  if (!ParseCell(name, pos, r.top, r.left)) return std::nullopt;
  r.bottom = r.top;
  r.right = r.left;
  if (pos < name.size() && name[pos] == ':') {
    ++pos;
    if (!ParseCell(name, pos, r.bottom, r.right)) return std::nullopt;
    if (r.bottom < r.top) std::swap(r.bottom, r.top);
    if (r.right < r.left) std::swap(r.right, r.left);
  }
  if (pos != name.size()) return std::nullopt;
  return r;
}

}  // namespace vsheet
