// The meter reader's coverage grid: one row per parameter of the device (those with a period, by
// MemInd) and one column per interval from the start of the day `days` back to the end of today,
// the interval being the shortest period of the device's parameters (at most a day; the period
// kinds 1 to 7 count as a day). A cell holds 1 when the measured data hold a value in that
// interval. From the empty cells come the request items of a smart read: one "JOB=<start>,<MemInd>"
// per parameter interval that lacks a value before the current one.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace vgui {
class TVolmora;
}

namespace pravik {

struct GridRow {
  uint32_t objid = 0;
  int memind = 0;
  int period = 0;
  QString name;
  QString short_name;
  std::vector<int> cells;  // per column: 1 a value is stored in that interval, 0 none
};

class CoverageGrid {
 public:
  // FillGrid: the geometry as of `now` and `days`; the rows read anew from the configuration
  // (`cnf`, open) when the device is another than the one loaded; with `data` (open on the
  // measured data) the cells from the archive, else all 0. Database failures throw the data
  // component's DbError.
  void Fill(vgui::TVolmora& cnf, vgui::TVolmora* data, int dev_id, int days, uint32_t now);
  // Sets rows and geometry directly (tests of the grid's own rules); rows whose cells do not fit
  // the columns get empty ones.
  void Set(std::vector<GridRow> rows, uint32_t start, uint32_t end, uint32_t width);
  // Forgets the loaded device and its rows (the next Fill reads them again).
  void Forget() {
    loaded_dev_ = 0;
    rows_.clear();
    columns_ = 0;
  }

  const std::vector<GridRow>& Rows() const { return rows_; }
  int Columns() const { return columns_; }
  uint32_t Start() const { return start_; }
  uint32_t End() const { return end_; }
  uint32_t Width() const { return width_; }
  int LoadedDevice() const { return loaded_dev_; }
  // The start mark of column `column` (from 0).
  uint32_t ColumnStart(int column) const { return start_ + static_cast<uint32_t>(column) * width_; }

  // The cell's colour as of `now`: a value present green (lighter on even days, darker in the
  // current interval: the column that holds `now`), none red with `statistics`, else white and
  // gray by day, dark red in the current interval.
  QColor CellColor(int row, int column, bool statistics, uint32_t now) const;
  // The hint of a cell: the row's name and "dd MMM (hh:mm)" of the column's start.
  QString Hint(int row, int column) const;

  // The request items of a smart read as of `now`: "JOB=0,0", then per row and empty interval
  // before the row's current one "JOB=<start of the parameter's interval>,<MemInd>", an
  // interval once however many empty columns it spans.
  QStringList SmartItems(uint32_t now) const;

  // The column width of the device's parameter periods: the shortest period of at least 8 s
  // below a day, else a day.
  static uint32_t WidthOf(const std::vector<GridRow>& rows);

 private:
  // The column count of the geometry; every row's cells emptied, or with `keep` those that fit.
  void Layout(bool keep);

  std::vector<GridRow> rows_;
  int loaded_dev_ = 0;
  int columns_ = 0;
  uint32_t start_ = 0, end_ = 0, width_ = 86400;
};

}  // namespace pravik
