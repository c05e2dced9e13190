// The rows of the value list of the shown parameter, read only as the list asks for them: each
// archive value is one row, and in gap mode a row for every period start that passed before the
// period of the next value (attribute 0x10, no value). Rows are made a page at a time from the
// archive reader; only a few pages are held, with where each page began (the next mark to read
// and the next expected period start), so any page can be made again and the memory stays the
// same whatever the archive's size.
//
// The row count starts as an estimate (the archive's count of values, or the number of periods
// in gap mode); it grows by 100 when a row near its end is made while the archive has more, and
// becomes the number of rows made once the archive has no more.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "tools/Quarvis/archive_reader.h"

namespace quarvis {

// A row of the value list (rezitm).
struct rezitm {
  uint32_t Time = 0;
  double Value = 0;  // a quiet NaN when the archive row has no value
  int32_t Attr = 0;
  uint32_t Entered = 0;  // when the value was written into the database
};

// The attribute word of a gap row.
inline constexpr int32_t kGapAttr = 0x10;

class ValueRows {
 public:
  static constexpr int kPage = 256;      // rows made together
  static constexpr size_t kHeldPages = 32;

  struct Setup {
    uint32_t from = 0;         // the span start (the first gap row's period starts at or after it)
    int period = 0;            // TB_Objects.Period (gap mode only)
    bool gaps = false;         // gap mode
    int count = 0;             // the first estimate of the rows
  };

  // Starts on a parameter: nothing is read yet.
  void Open(std::unique_ptr<ArchiveReader> reader, const Setup& setup);
  // Forgets the parameter: no rows.
  void Close();
  bool IsOpen() const { return reader_ != nullptr; }

  // The number of rows as far as known now.
  int Count() const { return count_; }
  // The archive's count of the rows came (without gap rows): it becomes the estimate unless the
  // end is known already or more rows were made.
  void SetCount(int count);
  // The row `index`, made when not held: nullptr when the archive ends before it (Count() is then
  // the number of rows). The pointer holds until the next call. Database failures throw.
  const rezitm* Row(int index);
  // How many rows have been made from the start (the highest row reached + 1).
  int LoadedRows() const { return loaded_; }
  // Whether the archive is known to have no more rows than Count().
  bool Ended() const { return ended_; }
  // The earliest and latest time of the rows made so far (0xFFFFFFFF and 0 before any).
  uint32_t FirstTime() const { return first_; }
  uint32_t LastTime() const { return last_; }
  // Visits the rows held now with their index, in order.
  void ForEachHeld(const std::function<void(int index, const rezitm& row)>& visit) const;
  // The rows held now (never more than kHeldPages pages).
  size_t HeldRows() const;

 private:
  // Where a page begins: the first archive mark not yet turned into a row, the next expected
  // period start.
  struct Start {
    uint32_t mark = 0;
    uint32_t period_start = 0;
  };
  // Makes page `page` from the nearest known page start before it; false when the archive ends
  // before the page.
  bool Load(int page);
  // Makes one page from `start` (moved on to the next page's start) into `out` (when given):
  // the rows made; fewer than kPage when the archive ended.
  int Make(Start& start, std::vector<rezitm>* out);

  std::unique_ptr<ArchiveReader> reader_;
  Setup setup_;
  int count_ = 0;
  int loaded_ = 0;
  bool ended_ = false;
  uint32_t first_ = 0xFFFFFFFF, last_ = 0;
  std::vector<Start> starts_;                // starts_[k]: where page k begins
  std::map<int, std::vector<rezitm>> held_;  // page -> rows
  std::deque<int> use_;                      // pages held, the most recent last
  std::vector<vapp::TrendRow> archive_;      // a page of archive rows
};

}  // namespace quarvis
