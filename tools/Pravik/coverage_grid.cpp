// The coverage grid (see coverage_grid.h).
#include "tools/Pravik/coverage_grid.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <cmath>

#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"
#include "components/data/date_text.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "components/widgets/windows_color.h"
#include "platform/core/volmora.h"

namespace pravik {

// Keeps a table of stored values, parameters by time intervals, and derives colours, hints and
// smart read requests from it. Fill sets the time range, reads the rows when the device changes,
// lays out empty cells and marks those the archive covers; Set does the same from given rows
// without a database. The other methods only read that state, so cells are as fresh as the last
// Fill. Columns share one width, while a row's own period may span several of them.
uint32_t CoverageGrid::WidthOf(const std::vector<GridRow>& rows) {
  uint32_t width = 86400;
  for (const GridRow& r : rows) {
    if (r.period >= 8 && static_cast<uint32_t>(r.period) < width) width = static_cast<uint32_t>(r.period);
  }
  return width;
}

void CoverageGrid::Set(std::vector<GridRow> rows, uint32_t start, uint32_t end, uint32_t width) {
  rows_ = std::move(rows);
  start_ = start;
  end_ = end;
  width_ = width;
  Layout(true);
}

void CoverageGrid::Layout(bool keep) {
  // Whole columns only: two days at 1800 s give 172800 / 1800 = 96. A zero width or an empty range
  // gives none, which also avoids dividing by zero.
  columns_ = width_ == 0 || end_ <= start_ ? 0 : static_cast<int>((end_ - start_) / width_);
  for (GridRow& r : rows_) {
    if (!keep || r.cells.size() != static_cast<size_t>(columns_)) r.cells.assign(static_cast<size_t>(columns_), 0);
  }
}

void CoverageGrid::Fill(vgui::TVolmora& cnf, vgui::TVolmora* data, int dev_id, int days, uint32_t now) {
  start_ = ReduceSecond(now, 1, -days);
  end_ = ReduceSecond(now, 1, 1);
  // Rows and width are kept while the device stays the same; only the time range and the cells are
  // renewed. Forget forces a new read.
  if (dev_id != loaded_dev_) {
    loaded_dev_ = dev_id;
    rows_.clear();
    for (const vapp::config::Object& o : vapp::config::DeviceObjects(cnf.Database(), static_cast<uint32_t>(dev_id))) {
      if (o.period == 0) continue;
      GridRow r;
      r.memind = o.mem_ind;
      r.period = o.period;
      r.objid = o.id;
      r.name = QString::fromStdString(o.name);
      r.short_name = QString::fromStdString(o.short_name);
      rows_.push_back(std::move(r));
    }
    width_ = WidthOf(rows_);
  }
  Layout(false);
  if (data == nullptr || rows_.empty()) return;
  // One bulk read of every row's values: from the start of the interval that holds the grid's
  // start for the longest period (a value before a row's own interval marks no column).
  vapp::TrendCursor cursor;
  cursor.from = start_;
  for (const GridRow& r : rows_) {
    cursor.oids.push_back(r.objid);
    cursor.from = std::min(cursor.from, ReduceSecond(start_, r.period, 0));
  }
  cursor.to = end_;
  QHash<uint32_t, std::vector<size_t>> rows_of;  // a parameter may stand twice
  for (size_t i = 0; i < rows_.size(); ++i) rows_of[rows_[i].objid].push_back(i);
  std::vector<vapp::TrendRow> values;
  while (data->ReadTrendRows(cursor, 8192, values) > 0) {
    for (const vapp::TrendRow& v : values) {
      // value() yields an empty list for an unknown id and adds nothing to the hash.
      for (size_t i : rows_of.value(v.oid)) {
        GridRow& r = rows_[i];
        // Example with width 1800 and period 3600: a value 4000 s after the start has a = start +
        // 3600 and b = start + 7200, so c = (3600 + 1799) / 1800 = 2, and columns 2 and 3 are
        // marked.
        const uint32_t a = ReduceSecond(v.time, r.period, 0);
        const uint32_t b = ReduceSecond(v.time, r.period, 1);
        // The columns whose start lies in [a, b).
        int64_t c = a <= start_ ? 0 : (static_cast<int64_t>(a) - start_ + width_ - 1) / width_;
        for (; c < columns_ && ColumnStart(static_cast<int>(c)) < b; ++c) r.cells[static_cast<size_t>(c)] = 1;
      }
    }
  }
}

QColor CoverageGrid::CellColor(int row, int column, bool statistics, uint32_t now) const {
  const uint32_t t = ColumnStart(column);
  // The order matters: for a column after now the unsigned difference would wrap around.
  const bool current = t <= now && now - t < width_;
  const bool odd = static_cast<int64_t>(std::floor(vgui::SecondToDateTime(t))) % 2 != 0;
  const bool value = rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)] == 1;
  uint32_t bgr;
  // The constants are in BGR order, so 0x0000FF is red. A stored value outranks the current
  // interval, which outranks the statistics flag.
  if (value) {
    bgr = current ? 0x004000 : odd ? 0x008000 : 0x00FF00;
  } else if (current) {
    bgr = 0x000040;
  } else if (statistics) {
    bgr = odd ? 0x000080 : 0x0000FF;
  } else {
    bgr = odd ? 0xFFFFFF : 0x808080;
  }
  return vgui::WindowsColor(bgr);
}

QString CoverageGrid::Hint(int row, int column) const {
  const QDateTime at = QDateTime::fromSecsSinceEpoch(ColumnStart(column));
  return rows_[static_cast<size_t>(row)].name + QStringLiteral("\r\n") + vgui::DayMonthText(at.date()) +
         at.toString(QStringLiteral(" (hh:mm)"));
}

QStringList CoverageGrid::SmartItems(uint32_t now) const {
  QStringList items{QStringLiteral("JOB=0,0")};
  for (const GridRow& r : rows_) {
    // Each row stops at its own running interval, which is not complete yet.
    const uint32_t limit = ReduceSecond(now, r.period, 0);
    uint32_t last = 0;
    for (int c = 0; c < columns_; ++c) {
      const uint32_t t = ColumnStart(c);
      if (t >= limit) break;
      if (r.cells[static_cast<size_t>(c)] != 0) continue;
      const uint32_t k = ReduceSecond(t, r.period, 0);
      // With width 1800 and period 3600, two empty columns of one hour give the same k and so one
      // item.
      if (k != last) items << QStringLiteral("JOB=%1,%2").arg(k).arg(r.memind);
      last = k;
    }
  }
  return items;
}

}  // namespace pravik
