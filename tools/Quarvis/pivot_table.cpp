// The pivot (see pivot_table.h).
#include "tools/Quarvis/pivot_table.h"

#include <algorithm>
#include <cmath>

#include "components/widgets/format_settings.h"
#include "tools/Quarvis/time_merge.h"
#include "tools/Quarvis/time_texts.h"

namespace quarvis {

// Merges the archive values of several parameters into one table by time and turns it into a
// printable report. Build reads one parameter after another and hands each value to Put, which
// keeps rows_ sorted with one row per time. Cells, summaries and column widths are then worked out
// from rows_ alone, so Build must run before Report.
const QStringList& PivotTable::SummaryNames() {
  static const QStringList names{QStringLiteral("Сумма"), QStringLiteral("Среднее"), QStringLiteral("Минимум"),
                                 QStringLiteral("Максимум")};
  return names;
}

void PivotTable::Build(const std::vector<objinf>& parameters, ArchiveConnections& archive) {
  rows_.clear();
  names_.clear();
  seconds_ = false;
  // Each row has a fixed number of slots, so parameters beyond kColumns are left out.
  for (size_t k = 0; k < parameters.size() && k < static_cast<size_t>(kColumns); ++k) {
    const objinf& p = parameters[k];
    // Parameters of different meters often share a name: the meter makes the column its own.
    QString name = p.DimName.isEmpty() ? p.Name : p.Name + QStringLiteral(", ") + p.DimName;
    names_ << (p.DevName.isEmpty() ? name : p.DevName + QStringLiteral(":\n") + name);
    ArchiveSeries series(std::make_unique<ArchiveReader>(archive.For(p.Server), p.ObjId, p.TimeFrom, p.TimeTo,
                                                         PeriodSeconds(p.Period)));
    for (; !series.Done(); series.Next()) Put(static_cast<int>(k), series.Time(), series.Value());
  }
}

void PivotTable::Put(int k, uint32_t t, double v) {
  // The binary search relies on rows_ being sorted, and inserting at the found place keeps it so.
  // With 600 and 1200 present, a value at 900 gets a new row between them whose other slots are
  // empty.
  auto at = std::lower_bound(rows_.begin(), rows_.end(), t, [](const Row& r, uint32_t time) { return r.time < time; });
  if (at == rows_.end() || at->time != t) at = rows_.insert(at, Row{t, {}});
  // A single time off the whole minute switches seconds on for the dates of all rows.
  if (t % 60 != 0) seconds_ = true;
  auto& slot = at->values[static_cast<size_t>(k)];
  // NaN stands for no value: the cell prints empty and stays out of the summaries. A second value
  // for the same time and column replaces the first.
  if (std::isnan(v)) {
    slot.reset();
  } else {
    slot = v;
  }
}

QString PivotTable::RowDate(int row) const { return PivotTime(rows_[static_cast<size_t>(row)].time, Seconds()); }

QString PivotTable::Cell(int row, int k) const {
  const auto& v = rows_[static_cast<size_t>(row)].values[static_cast<size_t>(k)];
  return v ? vgui::ValueText(*v) : QString();
}

QString PivotTable::Summary(int s, int k) const {
  double sum = 0;
  int n = 0;
  std::optional<double> lo, hi;
  for (const Row& r : rows_) {
    const auto& v = r.values[static_cast<size_t>(k)];
    // Empty slots do not count towards the average: 2, empty, 4 gives sum 6, average 3, minimum 2
    // and maximum 4. A column without values shows 0 for sum and average but empty texts for the
    // extremes.
    if (!v) continue;
    sum += *v;
    ++n;
    lo = lo ? std::min(*lo, *v) : *v;
    hi = hi ? std::max(*hi, *v) : *v;
  }
  switch (s) {
    case 0: return vgui::ValueText(sum);
    case 1: return vgui::ValueText(n > 0 ? sum / n : 0);
    case 2: return lo ? vgui::ValueText(*lo) : QString();
    default: return hi ? vgui::ValueText(*hi) : QString();
  }
}

int PivotTable::CalcColSz(int k) const {
  int longest = 0;
  for (const Row& r : rows_) {
    const auto& v = r.values[static_cast<size_t>(k)];
    if (v) longest = std::max(longest, static_cast<int>(vgui::ValueText(*v).size()));
  }
  // Eight units per character, with 60 as the floor: 7 characters make 56 and give 60, while 8
  // give 64.
  return longest * 8 > 56 ? longest * 8 : 60;
}

ReportTable PivotTable::Report() const {
  ReportTable t;
  t.title = QStringLiteral("Сводная таблица");
  t.header << QString();
  t.least_widths.push_back(0);
  for (int k = 0; k < Columns(); ++k) {
    t.header << ColName(k);
    // Converts back to characters, rounding up: 60 becomes 8 and 72 becomes 9, so no column asks
    // for fewer than 8.
    t.least_widths.push_back((CalcColSz(k) + 7) / 8);
  }
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    QStringList row{RowDate(r)};
    for (int k = 0; k < Columns(); ++k) row << Cell(r, k);
    t.rows.push_back(row);
  }
  // The index picks both the caption and the case in Summary, so the two orders must match.
  for (int s = 0; s < 4; ++s) {
    QStringList row{SummaryNames()[s]};
    for (int k = 0; k < Columns(); ++k) row << Summary(s, k);
    t.rows.push_back(row);
  }
  t.footer = QStringLiteral("Стр.%1");
  return t;
}

}  // namespace quarvis
