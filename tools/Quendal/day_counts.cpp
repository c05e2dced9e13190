// The day counts of the grid, read a screen at a time (see day_counts.h).
#include "tools/Quendal/day_counts.h"

#include <QHash>
#include <algorithm>
#include <ctime>

#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace quendal {
namespace {

constexpr size_t kIdsPerStatement = 500;
constexpr int64_t kDay = 86400;
using DayArray = std::array<int32_t, kDays>;

// The local clock's offset from UTC at `mark`, in seconds.
int64_t OffsetAt(int64_t mark) {
  const time_t t = static_cast<time_t>(mark);
  struct tm local {};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// A stretch of time from `from` on over which the local clock keeps one offset.
struct Stretch {
  int64_t from;
  int64_t offset;
};

// The stretches of [start, end) of one offset each, in order (one, unless the clock changes).
std::vector<Stretch> OffsetStretches(int64_t start, int64_t end) {
  constexpr int64_t kStep = 3 * 3600;  // clock changes lie months apart, never within 3 hours
  std::vector<Stretch> out{{start, OffsetAt(start)}};
  for (int64_t at = start; at < end - 1;) {
    const int64_t next = std::min(end - 1, at + kStep);  // the last second of the span is looked at too
    const int64_t offset = OffsetAt(next);
    if (offset != out.back().offset) {
      // The first second of the new offset within (at, next].
      int64_t lo = at, hi = next;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (OffsetAt(mid) == out.back().offset ? lo : hi) = mid;
      }
      out.push_back({hi, offset});
    }
    at = next;
  }
  return out;
}

// The SQL of a mark's local day number, days since 1970-01-01 of the local clock: the offset of
// the stretch the mark falls in added before the division. The numbers are the program's own.
QString LocalDayExpression(const std::vector<Stretch>& stretches) {
  QString offset;
  if (stretches.size() == 1) {
    offset = QString::number(stretches[0].offset);
  } else {
    offset = QStringLiteral("CASE");
    for (size_t k = 1; k < stretches.size(); ++k) {
      offset += QStringLiteral(" WHEN DT<%1 THEN %2").arg(stretches[k].from).arg(stretches[k - 1].offset);
    }
    offset += QStringLiteral(" ELSE %1 END").arg(stretches.back().offset);
  }
  return QStringLiteral("(DT+%1)/%2").arg(offset).arg(kDay);
}

}  // namespace

DayCounter::DayCounter(RowList& rows) : rows_(rows) {}

DayCounter::~DayCounter() = default;

void DayCounter::SetServer(const QString& server) {
  if (db_) db_->Close();
  server_ = server;
  rows_.ResetCounts();
}

void DayCounter::SetReference(uint32_t mark) {
  uint32_t day = ReduceSecond(mark, 1, 0);
  if (day != reference_) rows_.ResetCounts();
  reference_ = day;
}

void DayCounter::SetShownDays(int days) { shown_ = std::clamp(days, 1, kDays); }

bool DayCounter::Lacks(int index) const {
  const Obj& o = rows_.At(index);
  return std::find(o.counts.begin(), o.counts.begin() + shown_, kNotCounted) != o.counts.begin() + shown_;
}

void DayCounter::ClearFailure() {
  failed_ = false;
  error_.clear();
}

int32_t DayCounter::Count(int index, int day) {
  if (index < 0 || index >= rows_.Size() || day < 0 || day >= kDays) return kNotCounted;
  Obj& o = rows_.At(index);
  if (o.counts[static_cast<size_t>(day)] != kNotCounted || failed_) return o.counts[static_cast<size_t>(day)];
  if (day >= shown_) SetShownDays(day + 1);
  ReadBatch(index);
  if (o.device) SumDevice(index);
  return o.counts[static_cast<size_t>(day)];
}

int32_t DayCounter::RowMax(int index, int shown) {
  int32_t max = 0;
  for (int d = 0; d < std::min(shown, kDays); ++d) max = std::max(max, Count(index, d));
  return max;
}

void DayCounter::SumDevice(int index) {
  DayArray sum{};
  for (int p : rows_.ParametersOf(index)) {
    const Obj& par = rows_.At(p);
    for (size_t d = 0; d < sum.size(); ++d) {
      // A day that one of the parameters lacks (not read yet, or its read failed) has no sum.
      if (sum[d] != kNotCounted) sum[d] = par.counts[d] == kNotCounted ? kNotCounted : sum[d] + par.counts[d];
    }
  }
  rows_.At(index).counts = sum;
}

void DayCounter::ReadBatch(int index) {
  std::vector<int> wanted;
  auto want = [&](int i) {
    for (int p : rows_.ParametersOf(i))
      if (Lacks(p)) wanted.push_back(p);
  };
  want(index);
  const int first = rows_.L2Row(index);
  const int last = std::min(rows_.CalcRow(), first + std::max(batch_rows, 1) - 1);
  for (int r = first; r <= last; ++r) {
    int i = rows_.Row2L(r);
    if (i != index) want(i);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  ReadParameters(wanted);
  for (int r = first; r <= last; ++r) {
    int i = rows_.Row2L(r);
    if (i >= 0 && rows_.At(i).device && Lacks(i)) SumDevice(i);
  }
}

void DayCounter::ReadParameters(const std::vector<int>& indexes) {
  if (indexes.empty()) return;
  // The shown days, which end with the reference day: [start, end).
  const uint32_t end = ReduceSecond(reference_, 1, 1);
  const uint32_t start = ReduceSecond(end, 1, -shown_);
  const int64_t today = (reference_ + OffsetAt(reference_)) / kDay;
  const QString day = LocalDayExpression(OffsetStretches(start, end));
  try {
    if (!db_) db_ = std::make_unique<vgui::TVolmora>();
    db_->Server = server_;
    db_->Open(QStringLiteral("Volmora"));
    for (size_t at = 0; at < indexes.size(); at += kIdsPerStatement) {
      const size_t n = std::min(kIdsPerStatement, indexes.size() - at);
      QHash<uint32_t, std::vector<int>> rows_of;  // a parameter may stand in the list twice
      QVariantList params;
      QString marks;
      for (size_t k = 0; k < n; ++k) {
        const int i = indexes[at + k];
        const uint32_t id = rows_.At(i).id;
        if (!rows_of.contains(id)) {
          params << static_cast<qint64>(id);
          marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
        }
        rows_of[id].push_back(i);
      }
      params << static_cast<qint64>(start) << static_cast<qint64>(end);
      ++queries_;
      db_->ExecuteBound(QStringLiteral("SELECT ObjId, %1, COUNT(*) FROM Trend WHERE ObjId IN (%2) AND DT>=? AND DT<? "
                                       "GROUP BY 1, 2")
                            .arg(day, marks),
                        params);
      QHash<uint32_t, DayArray> found;
      while (db_->Fetch() == 0) {
        const auto id = static_cast<uint32_t>(db_->GetInt(1));
        const int64_t k = today - db_->GetInt(2);
        if (k < 0 || k >= shown_) continue;
        auto it = found.find(id);
        if (it == found.end()) it = found.insert(id, DayArray{});
        (*it)[static_cast<size_t>(k)] += db_->GetInt(3);
      }
      for (auto it = rows_of.cbegin(); it != rows_of.cend(); ++it) {
        const DayArray c = found.value(it.key(), DayArray{});
        for (int i : it.value()) std::copy(c.begin(), c.begin() + shown_, rows_.At(i).counts.begin());
      }
    }
  } catch (const vgui::DbError& e) {
    failed_ = true;
    error_ = QString::fromUtf8(e.what());
  }
}

}  // namespace quendal
