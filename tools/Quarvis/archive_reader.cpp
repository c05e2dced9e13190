// The bounded archive reads of one parameter (see archive_reader.h).
#include "tools/Quarvis/archive_reader.h"

#include <algorithm>

#include "components/data/tvolmora.h"

namespace quarvis {
namespace {

constexpr uint32_t kDay = 86400;
constexpr double kMinStretch = 60;        // seconds
constexpr double kUnknownStretch = 3600;  // the first stretch without a density
constexpr double kMargin = 1.25;          // asked beyond the rows wanted
constexpr double kWiden = 4;              // a stretch without rows is followed by a wider one

}  // namespace

uint32_t PeriodSeconds(int period) {
  switch (period) {
    case 1:
    case 6: return kDay;
    case 5: return 7 * kDay;
    case 2:
    case 7: return 31 * kDay;
    case 3: return 92 * kDay;
    case 4: return 366 * kDay;
    default: return period > 7 ? static_cast<uint32_t>(period) : 0;
  }
}

ArchiveReader::ArchiveReader(vgui::TVolmora& db, uint32_t oid, uint32_t from, uint32_t to, uint32_t spacing)
    : db_(db), oid_(oid), from_(from), to_(to), seconds_per_row_(spacing) {}

int ArchiveReader::Read(uint32_t mark, size_t limit, std::vector<vapp::TrendRow>& rows) {
  rows.clear();
  limit = std::max<size_t>(limit, 1);
  uint32_t at = std::max(mark, from_);
  std::vector<vapp::TrendRow> part;
  while (rows.size() < limit && at < to_) {
    const size_t want = limit - rows.size();
    double stretch = seconds_per_row_ > 0 ? want * seconds_per_row_ * kMargin : kUnknownStretch;
    stretch = std::clamp(stretch, kMinStretch, static_cast<double>(to_ - at));
    const uint32_t end = at + static_cast<uint32_t>(stretch);
    vapp::TrendCursor cursor{{oid_}, at, end};
    ++queries_;
    if (db_.ReadTrendRows(cursor, want, part) < 0) return -1;
    rows.insert(rows.end(), part.begin(), part.end());
    if (!cursor.Done()) {  // the stretch held at least the rows wanted
      seconds_per_row_ = (part.back().time - at + 1.0) / static_cast<double>(part.size());
      break;
    }
    // The stretch is read up to its end: judge the density from what it held.
    if (part.empty()) {
      seconds_per_row_ = stretch * kWiden / static_cast<double>(want);
    } else {
      seconds_per_row_ = stretch / static_cast<double>(part.size());
    }
    at = end;
  }
  return static_cast<int>(rows.size());
}

}  // namespace quarvis
