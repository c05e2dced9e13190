// The value list's cells of values: painted as Qt's styled delegate paints them, and a cell
// whose text needs more width than its column has is reported, so that the window widens the
// column rather than let the text be elided inside its digits. The report comes from the
// painting: the window must take it queued and change the column's width afterwards.
#pragma once

#include <QStyledItemDelegate>

namespace quarvis {

class ValueCells : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 signals:
  // The column `column` of the table view needs `width` to show a cell's text whole.
  void TooNarrow(int column, int width);
};

}  // namespace quarvis
