// The coverage grid on screen (see coverage_view.h).
#include "tools/Pravik/coverage_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <ctime>

#include "components/widgets/windows_color.h"

namespace pravik {
namespace {

// Draws a CoverageGrid as a name column followed by coloured cells and turns a click into the hint
// of the cell under it. Show sets the grid and Fit the cell width; both resize the widget to
// sizeHint and repaint. Painting and hit testing use the same step of cell plus line, so a change
// of layout must reach sizeHint, paintEvent and mousePressEvent alike.
constexpr int kNameWidth = 180;
constexpr int kRowHeight = 12;
constexpr int kLine = 1;  // the grid's lines between cells

}  // namespace

CoverageView::CoverageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("grd"));
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(10);
  setFont(f);
}

void CoverageView::Show(const CoverageGrid* grid, bool statistics) {
  // Only the pointer is kept: the grid must outlive its use here, and after it changes a repaint
  // is needed.
  grid_ = grid;
  statistics_ = statistics;
  updateGeometry();
  resize(sizeHint());
  update();
}

void CoverageView::Fit(int width) {
  const int columns = grid_ != nullptr ? grid_->Columns() + 1 : 1;
  // The extra column above keeps the divisor from being zero. For 1000 pixels and 96 columns: 820
  // / 97 = 8, less 1 for the line, gives 7.
  cell_width_ = std::max(3, (width - kNameWidth) / columns - 1);
  updateGeometry();
  resize(sizeHint());
  update();
}

QSize CoverageView::sizeHint() const {
  if (grid_ == nullptr) return {kNameWidth, kRowHeight};
  return {kNameWidth + grid_->Columns() * (cell_width_ + kLine),
          std::max<int>(1, static_cast<int>(grid_->Rows().size())) * (kRowHeight + kLine)};
}

void CoverageView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), palette().color(QPalette::Window));
  if (grid_ == nullptr) return;
  // Taken once, so that all cells of a paint agree on the current interval.
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  const int step = cell_width_ + kLine;
  // Only columns touching the exposed area are drawn: with step 8 and a left edge of 200 the first
  // is 20 / 8 = 2.
  const int first = std::max(0, (event->rect().left() - kNameWidth) / step);
  const int last = std::min(grid_->Columns() - 1, (event->rect().right() - kNameWidth) / step);
  for (int r = 0; r < static_cast<int>(grid_->Rows().size()); ++r) {
    const int y = r * (kRowHeight + kLine);
    if (y > event->rect().bottom() || y + kRowHeight < event->rect().top()) continue;
    const QRect name(0, y, kNameWidth - kLine, kRowHeight);
    p.fillRect(name, vgui::WindowsColor(0x808080));
    p.setPen(Qt::black);
    p.drawText(name.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, grid_->Rows()[static_cast<size_t>(r)].name);
    for (int c = first; c <= last; ++c) {
      p.fillRect(QRect(kNameWidth + c * step, y, cell_width_, kRowHeight), grid_->CellColor(r, c, statistics_, now));
    }
  }
}

void CoverageView::SelectCell(int column, int row) {
  if (grid_ == nullptr || column < 1 || column > grid_->Columns() || row < 0 ||
      row >= static_cast<int>(grid_->Rows().size())) {
    return;
  }
  setToolTip(grid_->Hint(row, column - 1));
}

void CoverageView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (at.x() < kNameWidth) return;
  // SelectCell counts columns from 1, hence the + 1: x = 200 at step 8 gives column 3, grid column
  // 2.
  SelectCell((at.x() - kNameWidth) / (cell_width_ + kLine) + 1, at.y() / (kRowHeight + kLine));
  QToolTip::showText(event->globalPosition().toPoint(), toolTip(), this);
}

}  // namespace pravik
