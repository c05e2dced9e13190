// The value list's rows made page by page (see value_rows.h).
#include "tools/Quarvis/value_rows.h"

#include <algorithm>

#include "platform/core/volmora.h"

namespace quarvis {

void ValueRows::Open(std::unique_ptr<ArchiveReader> reader, const Setup& setup) {
  Close();
  reader_ = std::move(reader);
  setup_ = setup;
  count_ = std::max(setup.count, 0);
  Start first{reader_->From(), setup.from};
  if (setup.gaps) {
    // The first period start at or after the span start.
    if (ReduceSecond(setup.from, setup.period, 0) != setup.from) first.period_start = ReduceSecond(setup.from, setup.period, 1);
  }
  // While a reader is open starts_ has at least this entry; Load relies on it when it takes the
  // last known start.
  starts_.push_back(first);
}

void ValueRows::Close() {
  reader_.reset();
  count_ = 0;
  loaded_ = 0;
  ended_ = false;
  first_ = 0xFFFFFFFF;
  last_ = 0;
  starts_.clear();
  held_.clear();
  use_.clear();
}

// In gap mode the archive's count leaves out the gap rows, so it can't serve as the estimate.
void ValueRows::SetCount(int count) {
  if (reader_ && !ended_ && !setup_.gaps) count_ = std::max(count, loaded_);
}

// Index 600 is slot 88 of page 2. A hit moves the page to the back of use_, so the page dropped
// first is the one unused longest.
const rezitm* ValueRows::Row(int index) {
  if (!reader_ || index < 0) return nullptr;
  const int page = index / kPage;
  auto held = held_.find(page);
  if (held == held_.end()) {
    if (!Load(page)) return nullptr;
    held = held_.find(page);
  } else {
    use_.erase(std::find(use_.begin(), use_.end(), page));
    use_.push_back(page);
  }
  const auto at = static_cast<size_t>(index % kPage);
  return at < held->second.size() ? &held->second[at] : nullptr;
}

// If starts are known up to page 2 and page 5 is asked for, pages 2 to 4 are made only to find
// where the next begins, and page 5 alone keeps its rows.
bool ValueRows::Load(int page) {
  int k = std::min(page, static_cast<int>(starts_.size()) - 1);
  if (ended_ && page > k) return false;
  Start start = starts_[static_cast<size_t>(k)];
  std::vector<rezitm> rows;
  for (; k <= page; ++k) {
    rows.clear();
    const int made = Make(start, k == page ? &rows : nullptr);
    loaded_ = std::max(loaded_, k * kPage + made);
    // Make has moved start on to the next page. It is stored only when new, so a page made again
    // adds no second entry.
    if (made == kPage && static_cast<size_t>(k + 1) == starts_.size()) starts_.push_back(start);
    if (made < kPage) {
      ended_ = true;
      // The end is exact here: page 3 with 40 rows gives 3 * 256 + 40 = 808. An archive that ends
      // on a page border shows it by a following page of 0 rows.
      count_ = k * kPage + made;
      if (k < page) return false;
      break;
    }
  }
  // A row near the end of the estimate while the archive has more: the list grows.
  while (!ended_ && loaded_ >= count_ - 1) count_ += 100;
  held_[page] = std::move(rows);
  use_.push_back(page);
  // The new page is at the back, so it is never the one dropped.
  if (use_.size() > kHeldPages) {
    held_.erase(use_.front());
    use_.pop_front();
  }
  return !held_[page].empty();
}

int ValueRows::Make(Start& start, std::vector<rezitm>* out) {
  if (reader_->Read(start.mark, kPage, archive_) < 0) return 0;
  size_t next = 0;  // the archive row still to place
  int made = 0;
  for (; made < kPage && next < archive_.size(); ++made) {
    const vapp::TrendRow& r = archive_[next];
    rezitm row;
    // With daily periods, 5 March expected and the next value on 7 March, this gives gap rows for
    // the 5th and 6th; next stays put until the value itself is placed.
    if (setup_.gaps && ReduceSecond(r.time, setup_.period, 0) > start.period_start) {
      row.Time = start.period_start;
      row.Attr = kGapAttr;
    } else {
      row = rezitm{r.time, r.value, r.attribute, r.entered};
      ++next;
    }
    if (setup_.gaps) start.period_start = ReduceSecond(start.period_start, setup_.period, 1);
    if (out != nullptr) out->push_back(row);
    first_ = std::min(first_, row.Time);
    last_ = std::max(last_, row.Time);
  }
  // Gap rows can fill the page before all archive rows are placed; the next page then starts at
  // the first one left over. Otherwise it starts one second past the last row, or at the same mark
  // if nothing was read.
  start.mark = next < archive_.size() ? archive_[next].time : archive_.empty() ? start.mark : archive_.back().time + 1;
  return made;
}

// visit must not call Row, which may add or drop pages while held_ is being walked.
void ValueRows::ForEachHeld(const std::function<void(int index, const rezitm& row)>& visit) const {
  for (const auto& [page, rows] : held_) {
    for (size_t i = 0; i < rows.size(); ++i) visit(page * kPage + static_cast<int>(i), rows[i]);
  }
}

size_t ValueRows::HeldRows() const {
  size_t n = 0;
  for (const auto& entry : held_) n += entry.second.size();
  return n;
}

}  // namespace quarvis
