// A1 and R1C1 names of cells and ranges.
#include <gtest/gtest.h>

#include "report_generator/spreadsheet/cell_names.h"

namespace vsheet {
namespace {

// Checks the conversions between cell numbers and names in both directions. CellAddr and RangeAddr
// count rows and columns from 1, while AbsoluteA1 and R1C1, used for the comment walk, count from
// 0. ParseRange reads names back and gives no value for a text that is not a name.
TEST(CellNames, NamesOfCellsAndRanges) {
  struct Case { int row, column; const char* a1; };
  for (auto c : {Case{3, 2, "B3"}, Case{1, 26, "Z1"}, Case{5, 27, "AA5"}, Case{9, 52, "AZ9"}, Case{9, 53, "BA9"},
                 Case{65535, 255, "IU65535"}})
    EXPECT_EQ(CellAddr(c.row, c.column), c.a1);
  // The arguments are first row, first column, row count and column count: 3 rows from 2 end at 4,
  // and 2 columns from B end at C.
  EXPECT_EQ(RangeAddr(2, 2, 3, 2), "B2:C4");
  EXPECT_EQ(RangeAddr(7, 1, 1, 1), "A7:A7");
}

TEST(CellNames, TheCommentWalkNamesCellsAsExcelDoes) {
  struct Case { int row0, column0; const char* a1; const char* rc; };
  for (auto c : {Case{2, 1, "$B$3", "R3C2"}, Case{0, 25, "$Z$1", "R1C26"}, Case{6, 26, "$AA$7", "R7C27"},
                 Case{0, 51, "$AZ$1", "R1C52"}, Case{0, 52, "$BA$1", "R1C53"}}) {
    EXPECT_EQ(AbsoluteA1(c.row0, c.column0), c.a1);
    EXPECT_EQ(R1C1(c.row0, c.column0), c.rc);
  }
}

TEST(CellNames, ReadsNamesBackAndRefusesWhatIsNoName) {
  struct Case { const char* name; bool ok; CellRange r; };
  // The numbers are top, left, bottom and right, so reversed corners such as C5:A1 come out in
  // order. XFD1048576 is the last cell accepted; one column or one row further is refused, as is a
  // row number too large for an int.
  const Case cases[] = {
      {"B3", true, {3, 2, 3, 2}},        {"$B$3", true, {3, 2, 3, 2}},   {"a1:c5", true, {1, 1, 5, 3}},
      {"C5:A1", true, {1, 1, 5, 3}},     {"AA10", true, {10, 27, 10, 27}}, {"XFD1048576", true, {1048576, 16384, 1048576, 16384}},
      {"", false, {}},                   {"B", false, {}},               {"3", false, {}},
      {"B0", false, {}},                 {"XFE1", false, {}},            {"A1048577", false, {}},
      {"A1:", false, {}},                {"A1 ", false, {}},             {"ABCD1", false, {}},
      {"A99999999999", false, {}},
  };
  for (const auto& c : cases) {
    auto r = ParseRange(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.r) << c.name;
    }
  }
}

}  // namespace
}  // namespace vsheet
