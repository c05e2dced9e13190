// The meter reader's coverage grid on screen: the parameters' names in a gray first column of
// 180 pixels, then one cell per interval in the grid's colours (coverage_grid.h), rows of 12
// pixels; the cell width follows the window (at least 3 pixels). Choosing a cell shows the
// parameter and the interval's start as the grid's hint.
#pragma once

#include <QWidget>

#include "tools/Pravik/coverage_grid.h"

namespace pravik {

class CoverageView : public QWidget {
  Q_OBJECT

 public:
  explicit CoverageView(QWidget* parent = nullptr);

  // The grid to show, with the statistics flag of its colours.
  void Show(const CoverageGrid* grid, bool statistics);
  // The width of a cell for a visible width of `width` pixels (Resize).
  void Fit(int width);
  int CellWidth() const { return cell_width_; }
  // grdSelectCell: the hint of the cell (column from 1, row from 0), as the operator chose it.
  void SelectCell(int column, int row);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  const CoverageGrid* grid_ = nullptr;
  bool statistics_ = false;
  int cell_width_ = 2;
};

}  // namespace pravik
