// The values of one parameter link laid out for the sheet: one array for one range write, the
// cuts at the sheet's last row and column, and the runs of cells without data to colour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/variant.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"

namespace kalvor {

// One value position: its mark, the sum of the archive values added into it and their count
// (0: no data), and the end of the stretch of time it stands for (for a position without data).
struct Slot {
  uint32_t mark = 0;
  double value = 0;
  int n = 0;
  uint32_t end = 0;
};

struct LinkLayout {
  std::string range;                        // where the array goes; "" nothing to write
  std::shared_ptr<vauto::SafeArray> values;  // rows x columns, bounds 0
  std::vector<std::string> colour;          // cells and ranges to colour with IFNOCOLOR
};

// Lays out slots[0..n) of the link at its cell (Row, Column). The cuts at the last row and column are logged
// and lower n, SPLIT and VIEW (the lowered SPLIT and VIEW stay in the link for later passes).
// Slots without data show `nodata` (the report generator's no-data text; the template editor's
// fill shows a number 0 or nothing) and widen the link's missing interval. Cells of the last
// column group past the last value are written empty.
// `missing` (when given) is the link's missing interval, {earliest, latest} mark without data;
// `gaps` (when given) receives the stretches [mark, end) of the positions without data, sorted and
// merged where they touch.
LinkLayout LayOut(vlinks::celldef& link, const std::vector<Slot>& slots, int n, const vauto::Variant& nodata, FillLog& log,
                  const SheetLimits& limits = {}, std::pair<uint32_t, uint32_t>* missing = nullptr,
                  std::vector<std::pair<uint32_t, uint32_t>>* gaps = nullptr);

}  // namespace kalvor
