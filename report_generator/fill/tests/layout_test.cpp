// Layout of a parameter link's values: cuts at the sheet's last row and column, SPLIT groups,
// the cells of each VIEW, and the runs of cells without data that get the no-data colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/volmora.h"
#include "report_generator/fill/fill_layout.h"

namespace kalvor {
namespace {

// Calls the layout on hand-made links and slots, without a workbook or a database. Slots() gives
// slot i the mark 1000 * (i + 1) and, where it has data, the value i + 0.5, so a cell's content
// tells which slot it came from; Link() sets the position, view and split a case needs. The layout
// both returns its ranges and changes the link it is given, so cases build a fresh link and may
// check the two together. Log messages are collected as pairs of level and text.
struct Logged {
  std::vector<std::pair<int, std::string>> lines;
  FillSettings settings;
  FillLog log{settings};
  Logged() {
    // The handler holds this, so an instance must stay where it was built: a copy's lines would
    // still go to the first one.
    settings.log = [this](int level, const std::string& text) { lines.emplace_back(level, text); };
  }
};

// n slots with marks 1000, 2000, ...; the slots listed in `gaps` without data.
std::vector<Slot> Slots(int n, const std::vector<int>& gaps = {}) {
  std::vector<Slot> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = Slot{static_cast<uint32_t>(1000 * (i + 1)), i + 0.5, 1};
  // A slot without data has 0 in its last field but keeps its mark, from which the missing
  // interval is taken. Indices start at 0 and must be below n.
  for (int g : gaps) s[static_cast<size_t>(g)] = Slot{static_cast<uint32_t>(1000 * (g + 1)), 0, 0};
  return s;
}

celldef Link(int row, int column, int view, int split, bool multi = true) {
  celldef c;
  c.Row = row;
  c.Column = column;
  c.View = view;
  c.Split = split;
  c.MultiLine = multi;
  return c;
}

TEST(LayOut, CutsAtTheLastRowAndColumn) {
  // Rows 65000 to 65535 are 536 cells. With SPLIT=10 from row 65530 six rows remain, so 20 values
  // need four groups, A to D. From column 250 six columns remain: 60 values at one column each, 30
  // at two. At column 255 a pair of columns does not fit, and the first of the pair stays: the
  // time for VIEW 4, the value for VIEW 3.
  struct Case {
    int row, column, view, split, n;
    std::string range;
    int view_after, split_after;
    std::string message;
  } cases[] = {
      {65000, 2, 1, 0, 1000, "B65000:B65535", 1, 0, "Resriction by MAXROW=65535 : reduce nRezs from 1000 to 536"},
      {1, 255, 4, 0, 3, "IU1:IU3", 2, 0, "Resriction by MAXCOL=255 : set nCol=1, Place=2"},
      {1, 255, 3, 0, 3, "IU1:IU3", 1, 0, "Resriction by MAXCOL=255 : set nCol=1, Place=1"},
      {65530, 1, 1, 10, 20, "A65530:D65535", 1, 6, "Resriction by MAXROW=65535 : reduce Split from 10 to 6"},
      {1, 250, 1, 10, 100, "IP1:IU10", 1, 10, "Resriction by MAXCOL=255 : reduce nRezs from 100 to 60"},
      {1, 250, 3, 10, 100, "IP1:IU10", 3, 10, "Resriction by MAXCOL=255 : reduce nRezs from 100 to 30"},
      {5, 3, 1, 0, 4, "C5:C8", 1, 0, ""},
  };
  for (const auto& c : cases) {
    Logged l;
    celldef link = Link(c.row, c.column, c.view, c.split);
    LinkLayout out = LayOut(link, Slots(c.n), c.n, vauto::Variant::Str("0"), l.log);
    EXPECT_EQ(out.range, c.range) << c.row << " " << c.column;
    EXPECT_EQ(link.View, c.view_after) << c.range << ": the lowered VIEW stays in the link";
    EXPECT_EQ(link.Split, c.split_after) << c.range;
    if (c.message.empty()) {
      EXPECT_TRUE(l.lines.empty()) << c.range;
    } else {
      ASSERT_EQ(l.lines.size(), 1u) << c.range;
      EXPECT_EQ(l.lines[0], std::make_pair(1, c.message));
    }
  }
}

TEST(LayOut, TheSheetsOwnLimits) {
  Logged l;
  celldef link = Link(65000, 255, 4, 0);
  // With larger limits nothing is cut: 1000 rows end at 65999, and the second column, IV, is
  // allowed.
  LinkLayout out = LayOut(link, Slots(1000), 1000, vauto::Variant::Str("0"), l.log, SheetLimits{1048576, 16384});
  EXPECT_EQ(out.range, "IU65000:IV65999");
  EXPECT_EQ(link.View, 4);
  EXPECT_TRUE(l.lines.empty());
}

TEST(LayOut, SplitGroupsAndTheCellsOfEachView) {
  Logged l;
  celldef link = Link(2, 3, 3, 10);
  LinkLayout out = LayOut(link, Slots(25), 25, vauto::Variant::Str("-"), l.log, {}, &link.Missing);
  ASSERT_TRUE(out.values);
  // 25 slots in tens make three groups of two columns, C to H, ten rows high.
  EXPECT_EQ(out.range, "C2:H11");
  EXPECT_EQ(out.values->Count(1), 10);
  EXPECT_EQ(out.values->Count(2), 6);
  // Slot 13 is row 3 of the second group: value in column 2, its time in column 3.
  EXPECT_EQ(out.values->At(3, 2), vauto::Variant::R8(13.5));
  EXPECT_EQ(out.values->At(3, 3), vauto::Variant::Date(Second2OleDate(14000)));
  // Slot 24 is row 4 of group 2, counted from 0, and its value column is 2 * 2 = 4.
  EXPECT_EQ(out.values->At(4, 4), vauto::Variant::R8(24.5));
  // Past the last value the last group's cells are written empty.
  EXPECT_TRUE(out.values->At(5, 4).IsEmpty());
  EXPECT_TRUE(out.values->At(9, 5).IsEmpty());
  EXPECT_TRUE(out.colour.empty());
  EXPECT_EQ(link.Missing.first, 0xFFFFFFFFu) << "cells past the last value are no missing data";

  struct ViewCase {
    int view;
    std::vector<vauto::Variant> row0;
  } views[] = {
      {1, {vauto::Variant::R8(0.5)}},
      {2, {vauto::Variant::Date(Second2OleDate(1000))}},
      {3, {vauto::Variant::R8(0.5), vauto::Variant::Date(Second2OleDate(1000))}},
      {4, {vauto::Variant::Date(Second2OleDate(1000)), vauto::Variant::R8(0.5)}},
  };
  for (const auto& v : views) {
    celldef c = Link(1, 1, v.view, 0);
    LinkLayout o = LayOut(c, Slots(2, {1}), 2, vauto::Variant::Str("н/д"), l.log);
    ASSERT_TRUE(o.values);
    ASSERT_EQ(o.values->Count(2), static_cast<int>(v.row0.size()));
    for (size_t j = 0; j < v.row0.size(); ++j) {
      EXPECT_EQ(o.values->At(0, static_cast<int>(j)), v.row0[j]) << v.view;
      EXPECT_EQ(o.values->At(1, static_cast<int>(j)), vauto::Variant::Str("н/д")) << v.view << ": both cells";
    }
  }
  // VIEW 0 writes nothing but still colours and counts the missing interval.
  celldef none = Link(1, 1, 0, 0);
  // The missing interval runs from the first gap to the last, 1000 to 3000, though slot 1 between
  // them has data.
  LinkLayout o = LayOut(none, Slots(3, {0, 2}), 3, vauto::Variant::Str("0"), l.log, {}, &none.Missing);
  EXPECT_TRUE(o.range.empty());
  EXPECT_FALSE(o.values);
  EXPECT_EQ(o.colour, (std::vector<std::string>{"A1", "A3"}));
  EXPECT_EQ(none.Missing.first, 1000u);
  EXPECT_EQ(none.Missing.second, 3000u);
}

TEST(LayOut, RunsOfCellsWithoutData) {
  // With SPLIT=4 from B2, gaps 2 to 5 cross a group's end: slots 2 and 3 are B4:B5, slots 4 and 5
  // are C2:C3, and slot 9 is the second cell of the third group, D3.
  struct Case {
    int view, split;
    bool multi;
    int n;
    std::vector<int> gaps;
    std::vector<std::string> colour;
  } cases[] = {
      {1, 0, true, 8, {1, 2, 3, 6}, {"B3:B5", "B8"}},
      {3, 0, true, 8, {1, 2, 3, 6}, {"B3:C5", "B8:C8"}},
      {1, 4, true, 10, {2, 3, 4, 5, 9}, {"B4:B5", "C2:C3", "D3"}},   // a run ends at its group's end
      {4, 4, true, 10, {3, 4}, {"B5:C5", "D2:E2"}},
      {1, 0, true, 5, {}, {}},
      {1, 0, false, 1, {0}, {"B2"}},
      {3, 0, false, 1, {0}, {"B2:C2"}},
  };
  for (const auto& c : cases) {
    Logged l;
    celldef link = Link(2, 2, c.view, c.split, c.multi);
    LinkLayout out = LayOut(link, Slots(c.n, c.gaps), c.n, vauto::Variant::Str("0"), l.log);
    EXPECT_EQ(out.colour, c.colour) << c.view << " " << c.split << " " << c.gaps.size();
  }
}

}  // namespace
}  // namespace kalvor
