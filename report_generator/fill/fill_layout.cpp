// Layout of one parameter link's values and the colour runs of its cells without data.
#include "report_generator/fill/fill_layout.h"

#include <algorithm>

#include "platform/core/volmora.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace kalvor {

namespace {

// The cells of one slot by VIEW: value, time, value and time, time and value.
void PutSlot(vauto::SafeArray& a, int row, int column, int view, const vauto::Variant& value,
             const vauto::Variant& time) {
  // Views 3 and 4 fill two neighbouring cells, so the array needs two columns for each group
  // there; LayOut sizes it by the same rule. Another view writes nothing.
  switch (view) {
    case 1: a.At(row, column) = value; break;
    case 2: a.At(row, column) = time; break;
    case 3: a.At(row, column) = value; a.At(row, column + 1) = time; break;
    case 4: a.At(row, column) = time; a.At(row, column + 1) = value; break;
    default: break;
  }
}

}  // namespace

// First n is cut to the sheet, then the array and the gaps are filled, then the colour runs are
// collected. The later steps use the lowered n, SPLIT and VIEW, which keeps array, range and
// colours in line.
LinkLayout LayOut(vlinks::celldef& link, const std::vector<Slot>& slots, int n, const vauto::Variant& nodata, FillLog& log,
                  const SheetLimits& limits, std::pair<uint32_t, uint32_t>* missing,
                  std::vector<std::pair<uint32_t, uint32_t>>* gaps) {
  LinkLayout out;
  const int kMaxRow = limits.max_row, kMaxCol = limits.max_col;
  const int row = link.Row, column = link.Column;
  int columns = link.View == 3 || link.View == 4 ? 2 : 1;
  int rows = 0, groups = 1;
  // Without SPLIT the values run down one group; with it they fill groups of Split rows placed
  // side by side.
  if (link.Split == 0) {
    // With max_row 100, row 98 and n 10 the last row would be 107, so n drops to 100 - 98 + 1 = 3.
    // A link below the last row gets 0.
    if (row + n - 1 > kMaxRow) {
      int cut = std::max(0, kMaxRow - row + 1);
      log.Log(1, "Resriction by MAXROW=%d : reduce nRezs from %d to %d", kMaxRow, n, cut);
      n = cut;
    }
    if (column + columns - 1 > kMaxCol) {
      columns = 1;
      // For a two-column view this keeps what the left cell shows: 3 becomes 1, the value, and 4
      // becomes 2, the time.
      link.View -= 2;
      log.Log(1, "Resriction by MAXCOL=%d : set nCol=%d, Place=%d", kMaxCol, 1, link.View);
    }
    rows = n;
  } else {
    if (row + link.Split - 1 > kMaxRow) {
      int cut = std::max(0, kMaxRow - row + 1);
      log.Log(1, "Resriction by MAXROW=%d : reduce Split from %d to %d", kMaxRow, link.Split, cut);
      link.Split = cut;
    }
    if (link.Split > 0) {
      // Whole groups that still fit, times their rows: with max_col 10, column 7, two columns and
      // Split 5, (10 - 7 + 1) / 2 = 2 groups hold 10 values.
      int fit = std::max(0, (kMaxCol - column + 1) / columns) * link.Split;
      if (fit < n) {
        log.Log(1, "Resriction by MAXCOL=%d : reduce nRezs from %d to %d", kMaxCol, n, fit);
        n = fit;
      }
      // Rounded up: 12 values with Split 5 need 3 groups, the last one holding 2.
      groups = (n + link.Split - 1) / link.Split;
      rows = link.Split;
    } else {
      n = 0;
    }
  }
  // The loops below index slots up to n, so n must not exceed its size.
  n = std::min(n, static_cast<int>(slots.size()));

  // Values and times; the missing interval of the link.
  const bool writes = n > 0 && link.View >= 1 && link.View <= 4;
  if (writes) out.values = vauto::NewArray(rows, columns * groups);
  for (int k = 0; k < n; ++k) {
    const Slot& s = slots[static_cast<size_t>(k)];
    if (s.n == 0 && missing != nullptr) {
      missing->first = std::min(missing->first, s.mark);
      missing->second = std::max(missing->second, s.mark);
    }
    // The end is at least one second past the mark, so a slot without an end of its own still
    // gives a gap.
    if (s.n == 0 && gaps != nullptr) gaps->emplace_back(s.mark, std::max(s.end, s.mark + 1));
    if (!writes) continue;
    // With Split 5 and two columns, slot 7 goes to array row 7 % 5 = 2 and array column 2 * (7 /
    // 5) = 2.
    int r = link.Split == 0 ? k : k % link.Split;
    int c = link.Split == 0 ? 0 : columns * (k / link.Split);
    if (s.n != 0) {
      // The time only where the view shows it: its local date costs a zone conversion.
      const vauto::Variant time = link.View == 1 ? vauto::Variant() : vauto::Variant::Date(Second2OleDate(s.mark));
      PutSlot(*out.values, r, c, link.View, vauto::Variant::R8(s.value), time);
    } else {
      PutSlot(*out.values, r, c, link.View, nodata, nodata);
    }
  }
  if (writes) out.range = vsheet::RangeAddr(row, column, rows, columns * groups);
  if (gaps != nullptr && !gaps->empty()) {
    // REVERS turned the order round; stretches that touch become one.
    std::sort(gaps->begin(), gaps->end());
    // kept is the index of the last merged stretch: [10,20) and [20,30) become [10,30), while
    // [40,50) starts a new entry. The resize drops the leftovers behind it.
    size_t kept = 0;
    for (size_t i = 1; i < gaps->size(); ++i) {
      auto& last = (*gaps)[kept];
      if ((*gaps)[i].first <= last.second) {
        last.second = std::max(last.second, (*gaps)[i].second);
      } else {
        (*gaps)[++kept] = (*gaps)[i];
      }
    }
    gaps->resize(kept + 1);
  }

  // Runs of neighbouring cells without data.
  const int width = link.View < 3 ? 1 : 2;
  // Offsets count from the link's cell. The width follows the view as lowered above, so time cells
  // are coloured along with their values.
  auto add_run = [&](int dr, int dc, int length) {
    if (length == 1 && width == 1) {
      out.colour.push_back(vsheet::CellAddr(row + dr, column + dc));
    } else {
      out.colour.push_back(vsheet::RangeAddr(row + dr, column + dc, length, width));
    }
  };
  for (int k = 0; k < n;) {
    if (slots[static_cast<size_t>(k)].n != 0) {
      ++k;
      continue;
    }
    // A link for one value colours only its first position.
    if (!link.MultiLine) {
      add_run(0, 0, 1);
      break;
    }
    int end = k + 1;
    // A run stops at the end of its group, because the next group stands in other columns. With
    // Split 5 and slots 3 to 6 empty, rows 3 and 4 of group 0 form one run and rows 0 and 1 of
    // group 1 the next.
    if (link.Split != 0) {
      int group = k / link.Split;
      while (end < n && slots[static_cast<size_t>(end)].n == 0 && end / link.Split == group) ++end;
      add_run(k % link.Split, width * group, end - k);
    } else {
      while (end < n && slots[static_cast<size_t>(end)].n == 0) ++end;
      add_run(k, 0, end - k);
    }
    k = end;
  }
  return out;
}

}  // namespace kalvor
