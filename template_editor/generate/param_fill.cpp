// The editor's parameter-link fill.
#include "template_editor/generate/param_fill.h"

#include <algorithm>

#include "platform/core/volmora.h"
#include "report_generator/spreadsheet/cell_names.h"

namespace tavrin {

using vapp::volmora;

// Reads each parameter link's values from the archive into slots and writes them to the sheet. For
// a link, the markers first give an interval, then the slots are filled from stored values or
// aggregates, and the layout step turns them into one range write. A slot whose n stays 0 has no
// data and is shown with the value chosen here from the link's IfNo. A skipped link leaves its
// cells untouched, while one that ends up with no slots gets the no-data value in them.
vauto::Variant NoDataValue(const vlinks::celldef& link) {
  switch (link.IfNo) {
    case 0: return vauto::Variant::R8(0);
    case 1: return vauto::Variant::Str("");
    case 2: return vauto::Variant::Str("#err#");
    case 3: return vauto::Variant::Str(link.IfNoText);
    default: return vauto::Variant();
  }
}

LinkSlots ReadLinkSlots(volmora& data, const vlinks::celldef& link, const std::vector<vlinks::dtdef>& markers) {
  LinkSlots out;
  // The interval.
  const int i = vlinks::FindTimeMarker(markers, link.FromName);
  if (i < 0) {
    out.skipped = true;
    return out;
  }
  const vlinks::dtdef& fm = markers[static_cast<size_t>(i)];
  const uint32_t from = ReduceSecond(fm.Mark, fm.Type, link.FromShift);
  // Without a TO name, or with one that matches no marker, the interval is the single second at
  // FROM.
  uint32_t to = from + 1;
  if (int j = link.ToName.empty() ? -1 : vlinks::FindTimeMarker(markers, link.ToName); j >= 0) {
    const vlinks::dtdef& tm = markers[static_cast<size_t>(j)];
    to = ReduceSecond(tm.Mark, tm.Type, link.ToShift);
  }
  out.from = from;
  out.to = to;

  // The slot count.
  int64_t n = 1;
  int first = 0;
  // Only a multi-line link that is not one aggregate over the whole interval needs more than one
  // slot. The step is the aggregation period, or the link's own Period for stored values.
  if (link.NewPeriod != -1 && link.MultiLine) {
    const int step = link.NewPeriod != 0 ? link.NewPeriod : link.Period;
    if (step <= 0) {
      // Without a usable step no slots can be laid out in advance; stored values are then appended
      // as they are fetched.
      n = 0;
    } else {
      first = Second2Ind(from, step);
      // The count is the difference of the period indexes: a day with a step of 1800 gives 48
      // slots. Both ends in one period give 0, which is raised to 1 below.
      n = static_cast<int64_t>(Second2Ind(to, step)) - first;
      if (n < 0) {
        // An interval that ends before it starts has no data.
        out.backwards = true;
        return out;
      }
      if (n == 0) n = 1;
    }
  }
  std::vector<kalvor::Slot>& slots = out.slots;
  slots.resize(static_cast<size_t>(n));
  // Each slot starts with the time of its period and n 0, so a period without data still has a
  // time to show.
  for (int64_t k = 0; k < n; ++k) slots[static_cast<size_t>(k)] = {ReduceSecond(from, link.Period, static_cast<int>(k)), 0, 0};

  auto aggregate = [&](uint32_t start, uint32_t end, kalvor::Slot& slot) {
    uint32_t time = 0;
    double value = 0;
    // A negative result is a failure, 0 means no value and leaves the slot as it was, and a
    // positive one brings a value, which is scaled by Koef.
    const int r = data.Aggregate(link.ObjId, start, end, link.Func, &time, &value);
    if (r < 0) throw GenerateError(data.ErrorText());
    if (r > 0) {
      slot.mark = time;
      slot.value = value * link.Koef;
      ++slot.n;
    }
  };

  if (link.NewPeriod == 0) {
    // Stored values, as they are.
    if (data.Trend(link.ObjId, from, to, 0) == 0) {
      out.skipped = true;
      out.slots.clear();
      return out;
    }
    const bool indexed = link.Period > 0 && link.MultiLine;
    // Drops the prepared slot, so that an interval without stored values ends with no slots at
    // all.
    if (!indexed) slots.clear();
    int r;
    while ((r = data.Fetch()) == 0) {
      const uint32_t time = static_cast<uint32_t>(data.GetInt(1));
      const double value = data.GetDouble(2);
      if (indexed) {
        const int64_t k = static_cast<int64_t>(Second2Ind(time, link.Period)) - first;
        // A value whose period lies outside the prepared slots is dropped; without this the write
        // would run past the vector.
        if (k < 0 || k >= n) continue;
        kalvor::Slot& s = slots[static_cast<size_t>(k)];
        s.mark = time;
        // Values falling into one slot are added up, and the slot keeps the time of the last: 1.25
        // and 2 give 3.25 with n 2.
        s.value = s.n == 0 ? value : s.value + value;
        ++s.n;
      } else if (link.MultiLine) {
        slots.push_back({time, value, 1});
      } else {
        if (slots.empty()) slots.push_back({});
        slots[0] = {time, value, 1};
        // With IfSingle 0 the first value fetched is kept and the reading stops; otherwise each
        // value replaces the one before and the last remains.
        if (link.IfSingle == 0) break;
      }
    }
    // r is still 0 after the early break above, so both 0 and 100 are good ends here.
    if (r != 0 && r != 100) throw GenerateError(data.ErrorText());
  } else if (link.NewPeriod == -1) {
    aggregate(from, to, slots[0]);
  } else {
    for (size_t k = 0; k < slots.size(); ++k) {
      // A single-value link with IfSingle 1 takes the period that starts one NewPeriod before
      // TO's; otherwise slot k takes the k-th period from FROM.
      const uint32_t start = !link.MultiLine && link.IfSingle == 1 ? ReduceSecond(to, link.NewPeriod, -1)
                                                                   : ReduceSecond(from, link.NewPeriod, static_cast<int>(k));
      // Set before the aggregate, so a period without a value keeps its start as its time; a found
      // value brings its own time.
      slots[k].mark = start;
      aggregate(start, ReduceSecond(start, link.NewPeriod, 1), slots[k]);
    }
  }
  return out;
}

int FillParameterLinks(vsheet::Spreadsheet& book, vlinks::LinkTables& tables, volmora& data, int max_row, int max_col,
                       bool show_comments, const std::function<void(const std::string&)>& select_sheet) {
  int count = 0;
  // The layout's log lines (cuts at the sheet's edges) are not shown in the editor.
  kalvor::FillSettings quiet;
  kalvor::FillLog log(quiet);
  for (vlinks::celldef& link : tables.cells) {
    // Cell addresses carry no sheet name, so the link's sheet must be selected before its comment
    // or values are touched.
    select_sheet(link.SheetName);
    const std::string cell = vsheet::CellAddr(link.Row, link.Column);
    std::string comment;
    if (show_comments) {
      comment = book.GetComment(cell);
      book.SetComment(cell, comment, true);
    }
    LinkSlots read = ReadLinkSlots(data, link, tables.markers);
    if (!read.skipped) {
      int n = static_cast<int>(read.slots.size());
      // Counts the slots before the MaxCnt cut, those without data included.
      count += n;
      // Reversing comes before the cut, so MaxCnt keeps the end of the interval: slots 1 to 5 with
      // MaxCnt 2 show 5 and 4.
      if (link.Revers != 0) std::reverse(read.slots.begin(), read.slots.end());
      if (link.MaxCnt > 0 && link.MaxCnt < n) n = link.MaxCnt;
      const vauto::Variant nodata = NoDataValue(link);
      if (n > 0) {
        kalvor::LinkLayout layout =
            kalvor::LayOut(link, read.slots, n, nodata, log, kalvor::SheetLimits{max_row, max_col});
        if (!layout.range.empty()) book.SetRangeValues(layout.range, *layout.values);
        for (const std::string& cells : layout.colour) book.SetColor(cells, static_cast<uint32_t>(link.IfNoColor));
      } else {
        // No value position: the no-data value across the link's cells, in the no-data colour.
        const int c = link.View == 3 || link.View == 4 ? 2 : 1;
        vauto::SafeArray values(0, 1, 0, c);
        for (int k = 0; k < c; ++k) values.At(0, k) = nodata;
        const std::string range = vsheet::RangeAddr(link.Row, link.Column, 1, c);
        book.SetRangeValues(range, values);
        book.SetColor(range, static_cast<uint32_t>(link.IfNoColor));
      }
    }
    if (show_comments) book.SetComment(cell, comment, false);
  }
  return count;
}

}  // namespace tavrin
