// Reading the archive into the slots of a parameter link and writing them into its cells.
#include "report_generator/fill/fill_params.h"

#include <algorithm>
#include <cstring>

#include "platform/core/volmora.h"

namespace kalvor {

using vapp::volmora;

// The bytes are compared because this pattern is a NaN, which equals nothing, not even itself.
// Other NaNs do not count as no value.
bool IsNoValue(double value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  return std::all_of(bytes, bytes + sizeof bytes, [](unsigned char b) { return b == 0xFF; });
}

namespace {

// The slot index of a mark counted in periods from `from` (the local clock for lengths).
int64_t IndexOf(uint32_t mark, uint32_t from, int period) {
  // Widening to 64 bits before the subtraction lets a mark before `from` give a negative index,
  // which the callers reject with k >= 0.
  return static_cast<int64_t>(Second2Ind(mark, period)) - Second2Ind(from, period);
}

// The same for many marks of one interval.
class SlotIndex {
 public:
  // The index of `from` is computed once here instead of again for every fetched row.
  SlotIndex(uint32_t from, int period) : period_(period), base_(Second2Ind(from, period)) {}
  int64_t operator()(uint32_t mark) const { return static_cast<int64_t>(Second2Ind(mark, period_)) - base_; }

 private:
  int period_;
  int64_t base_;
};

// Values of one slot add up: 2 and then 3 leave value 5 and n 2, with the mark of the later one.
// The slot's end is not touched.
void AddTo(Slot& s, uint32_t mark, double value) {
  s.mark = mark;
  s.value += value;
  ++s.n;
}

}  // namespace

// The style matters only outside IFNO 1 to 3. With kText both remaining cases show "0"; otherwise
// IFNO 0 gives the number 0 and any other value an empty cell.
vauto::Variant NoDataValue(const vlinks::celldef& link, NoDataStyle style) {
  switch (link.IfNo) {
    case 1: return vauto::Variant::Str("");
    case 2: return vauto::Variant::Str("#err#");
    case 3: return vauto::Variant::Str(link.IfNoText);
    case 0: return style == NoDataStyle::kText ? vauto::Variant::Str("0") : vauto::Variant::R8(0);
    default: return style == NoDataStyle::kText ? vauto::Variant::Str("0") : vauto::Variant();
  }
}

// NewPeriod picks the way of reading: -1 takes one aggregate over the interval, another nonzero
// value one aggregate per period, and 0 the stored values. The vector is shared between links and
// only grows, so entries from *count on may belong to an earlier link.
void ReadSlots(volmora& data, const celldef& link, uint32_t from, uint32_t to, std::vector<Slot>& slots, int* count,
               FillLog& log) {
  const int max_slots = std::max(1, log.Settings().max_slots);
  // The number of slots, and the period each stands for.
  int64_t n = 1;
  int slot_period = 0;  // 0: one slot for the whole interval
  if (link.MultiLine && link.NewPeriod != -1) {
    int p = link.NewPeriod != 0 ? link.NewPeriod : link.Period;
    slot_period = p;
    // Without a period the number of rows is not known beforehand; they are appended as they are
    // fetched.
    if (p == 0) {
      n = 0;
    } else {
      // The number of period steps from `from` to `to`: 10:00 to 13:00 by the hour gives 3. An
      // interval inside one period still gets one slot.
      n = std::max<int64_t>(0, IndexOf(to, from, p));
      if (n == 0) n = 1;
    }
    // Periods beyond the cut have no slot; the k < N tests below drop their values.
    if (n >= max_slots) {
      log.Log(1, "Прогнозируется слишком большой размер выборки (>%d)", max_slots);
      n = max_slots;
    }
  }
  int N = static_cast<int>(n);
  // At least one slot must exist, as the single-value branches write slots[0] even when N is 0.
  if (slots.size() < static_cast<size_t>(std::max(N, 1))) slots.resize(static_cast<size_t>(std::max(N, 1)));
  // A slot without data stands for its own period: that of the aggregation for an aggregated
  // link, so that its gap names the hours an hourly link lacks, not half-hours of the parameter.
  if (slot_period != 0) {
    // Every position starts as one without data but with its own mark and end, so a period for
    // which nothing is read still shows up as a gap. This also clears what an earlier link left.
    for (int i = 0; i < N; ++i) {
      const uint32_t mark = ReduceSecond(from, slot_period, i);
      slots[static_cast<size_t>(i)] = Slot{mark, 0, 0, ReduceSecond(mark, slot_period, 1)};
    }
  } else if (N > 0) {
    slots[0] = Slot{ReduceSecond(from, link.Period, 0), 0, 0, to};
  }

  if (link.NewPeriod == -1) {
    // One aggregate over the interval.
    uint32_t t = 0;
    double v = 0;
    // When Aggregate finds nothing, slots[0] keeps its empty state from above and stands for the
    // whole interval.
    if (data.Aggregate(link.ObjId, from, to, link.Func, &t, &v) > 0) slots[0] = Slot{t, v * link.Koef, 1, to};
  } else if (link.NewPeriod != 0) {
    // One aggregate per aggregation period.
    const int np = link.NewPeriod;
    // The walk starts at the beginning of the period that holds `from`, the same base from which
    // the slots are counted.
    for (uint32_t t = ReduceSecond(from, np, 0); t < to;) {
      uint32_t next = ReduceSecond(t, np, 1);
      uint32_t mark = 0;
      double v = 0;
      if (data.Aggregate(link.ObjId, t, next, link.Func, &mark, &v) > 0) {
        if (link.MultiLine) {
          // The slot is chosen by the period's start t; the mark that Aggregate returned is only
          // stored in it.
          int64_t k = IndexOf(t, from, np);
          if (!IsNoValue(v) && k >= 0 && k < N) AddTo(slots[static_cast<size_t>(k)], mark, v * link.Koef);
        } else {
          slots[0] = Slot{mark, v * link.Koef, 1, to};
          // With IFSINGLE 0 the first period with a value is kept and the loop ends; otherwise
          // each later one replaces it, so the last remains.
          if (link.IfSingle == 0) break;
        }
      }
      if (next <= t) break;  // a period that does not move on would never end
      t = next;
    }
  } else {
    // Stored values.
    data.Trend(link.ObjId, from, to, 0);
    const bool by_period = link.Period > 0 && link.MultiLine;
    // The index is used only when by_period holds, which needs a positive Period; the 1 merely
    // lets the object be built in the other cases.
    const SlotIndex index(from, link.Period > 0 ? link.Period : 1);
    int rows = 0;
    while (data.Fetch() == 0) {
      uint32_t mark = static_cast<uint32_t>(data.GetInt(1));
      double v = data.GetDouble(2);
      const bool value = data.DataLength() > 0 && !IsNoValue(v);
      // Here a row without a value can be skipped, because its slot was set up as empty. In the
      // list below such a row takes a position of its own with n 0.
      if (by_period) {
        int64_t k = index(mark);
        if (value && k >= 0 && k < N) AddTo(slots[static_cast<size_t>(k)], mark, v);
        continue;
      }
      if (link.MultiLine) {
        if (rows == max_slots) {
          log.Log(1, "Прогнозируется слишком большой размер выборки (>%d)", max_slots);
          break;
        }
        // Room grows to twice the row number plus 16: a vector of 1 goes to 18 at row 1 and to 52
        // at row 18, so long lists are seldom copied.
        if (slots.size() <= static_cast<size_t>(rows)) slots.resize(static_cast<size_t>(rows) * 2 + 16);
        slots[static_cast<size_t>(rows)] = Slot{mark, value ? v : 0, value ? 1 : 0, mark + 1};
        ++rows;
      } else {
        slots[0] = Slot{mark, value ? v : 0, value ? 1 : 0, to};
        ++rows;
        // With IFSINGLE 0 the first row settles the cell, even one without a value; otherwise the
        // last row does.
        if (link.IfSingle == 0) break;
      }
    }
    // Only now is the number of positions known. With no rows at all, one empty slot spans the
    // interval, so the whole of it is reported as a gap.
    if (!by_period) {
      N = link.MultiLine ? rows : 1;
      if (rows == 0) {
        N = 1;
        slots[0] = Slot{from, 0, 0, to};
      }
    }
  }
  *count = N;
}

// Needs the marker moments and the result of ResolveLinks. Links are handled one by one in table
// order: find the interval, read the slots, lay them out, then write values and colours. The
// result is the number of links that could not be filled.
int ParameterPass(vsheet::Spreadsheet& book, FillTables& t, volmora& data, FillLog& log, int* current_sheet,
                  int* count) {
  const FillSettings& settings = log.Settings();
  std::vector<Slot> slots;
  int bad = 0;
  // A link that cannot be filled shows why in its cell (where the settings say so) and the
  // other links go on.
  auto mark_bad = [&](const celldef& link, const std::string& text) {
    ++bad;
    // Only the first failure is kept as the run's reason; later ones still count in the result.
    if (log.failure.empty()) log.failure = text;
    if (!settings.mark_bad_links) return;
    book.SetValue(link.Cell.A1, vauto::Variant::Str(text));
    book.SetColor(link.Cell.A1, static_cast<uint32_t>(link.IfNoColor));
  };
  for (celldef& link : t.cells) {
    log.Status(Format("[%u] %s", link.ObjId, link.Name.c_str()));
    // An inverted interval is the start for LayOut's minimum and maximum; if it stays so, no
    // position lacked data.
    link.Missing = {0xFFFFFFFFu, 0};
    link.Gaps.clear();
    if (*current_sheet != link.Cell.Sheet) {
      book.SelectSheet(link.Cell.Sheet);
      *current_sheet = link.Cell.Sheet;
    }
    // A link that ResolveLinks could not bind shows its error whatever mark_bad_links says, and it
    // leaves log.failure alone.
    if (!link.Error.empty()) {
      ++bad;
      book.SetValue(link.Cell.A1, vauto::Variant::Str(link.Error));
      book.SetColor(link.Cell.A1, static_cast<uint32_t>(link.IfNoColor));
      continue;
    }

    // The interval.
    int from_marker = FindMarker(t.markers, link.FromName);
    // The FROM marker is required, since no interval can be formed without it.
    if (from_marker < 0) {
      log.Log(2, "Date %s not found", link.FromName.c_str());
      mark_bad(link, "Date " + link.FromName + " not found");
      continue;
    }
    const dtrec& fm = t.markers[static_cast<size_t>(from_marker)];
    // The shift counts periods of the marker's own Type, so -1 means the period before the
    // marker's.
    uint32_t from = ReduceSecond(fm.Mark, fm.Type, link.FromShift);
    // Without a TO marker the interval is the single second at `from`.
    uint32_t to = from + 1;
    if (int to_marker = link.ToName.empty() ? -1 : FindMarker(t.markers, link.ToName); to_marker >= 0) {
      const dtrec& tm = t.markers[static_cast<size_t>(to_marker)];
      to = ReduceSecond(tm.Mark, tm.Type, link.ToShift);
    }
    // Stored before the progress callback runs, so that it can read the interval from the link.
    link.FromMark = from;
    link.ToMark = to;

    if (settings.link_progress) settings.link_progress(link, true);
    int n = 0;
    try {
      ReadSlots(data, link, from, to, slots, &n, log);
    } catch (const vapp::DbError& e) {
      // A database error ends only this link. Its progress call is still closed with false, and
      // other exceptions leave the pass.
      log.Log(2, "Error '%s' while read DB", e.what());
      mark_bad(link, Format("Error '%s' while read DB", e.what()));
      if (settings.link_progress) settings.link_progress(link, false);
      continue;
    }
    *count += n;
    // Only the first n entries are turned round, since the vector may be longer. This comes before
    // the MAXCNT cut, so with 5 values and MAXCNT 2 a reversed link shows the fifth and the
    // fourth.
    if (link.Revers != 0) std::reverse(slots.begin(), slots.begin() + n);
    if (link.MaxCnt > 0 && link.MaxCnt < n) n = link.MaxCnt;

    LinkLayout layout = LayOut(link, slots, n, NoDataValue(link, settings.no_data), log, settings.limits,
                               &link.Missing, &link.Gaps);
    // An empty range means that no array was made, so values must not be dereferenced then.
    if (!layout.range.empty()) book.SetRangeValues(layout.range, *layout.values);
    for (const std::string& cells : layout.colour) book.SetColor(cells, static_cast<uint32_t>(link.IfNoColor));
    if (settings.link_progress) settings.link_progress(link, false);
  }
  return bad;
}

}  // namespace kalvor
