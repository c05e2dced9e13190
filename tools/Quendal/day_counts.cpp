// The day counts of the grid, read a screen at a time (see day_counts.h).
#include "tools/Quendal/day_counts.h"

#include <QHash>
#include <algorithm>

#include "components/data/tvolmora.h"
#include "platform/core/volmora.h"

namespace quendal {
namespace {

constexpr size_t kIdsPerStatement = 500;
using DayArray = std::array<int32_t, kDays>;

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
  const int today = Second2Ind(reference_, 1);
  QHash<int64_t, int> day_of;  // the day of a row's mark (Trend2 holds day starts: a few marks)
  try {
    if (!db_) db_ = std::make_unique<vgui::TVolmora>(nullptr, vgui::Revision::kEarlier);
    db_->ExceptionEnabled = true;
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
      db_->ExecuteBound(QStringLiteral("SELECT ObjId, DT, Cnt FROM Trend2 WHERE ObjId IN (%1) AND DT>=? AND DT<?").arg(marks),
                        params);
      QHash<uint32_t, DayArray> found;
      while (db_->Fetch() == 0) {
        const auto id = static_cast<uint32_t>(db_->GetInt(1));
        const auto mark = static_cast<uint32_t>(db_->GetInt(2));
        auto known = day_of.constFind(mark);
        const int k = known != day_of.constEnd() ? *known : *day_of.insert(mark, today - Second2Ind(mark, 1));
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
