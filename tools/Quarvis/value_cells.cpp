// The value list's cells of values (see value_cells.h).
#include "tools/Quarvis/value_cells.h"

#include <QTableView>

namespace quarvis {

void ValueCells::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cell is the column less the grid line; the size hint is the text with the style's margins.
  const int needed = sizeHint(option, index).width();
  const auto* view = qobject_cast<const QTableView*>(option.widget);
  if (view != nullptr && needed > option.rect.width()) {
    const int column = index.column();
    emit const_cast<ValueCells*>(this)->TooNarrow(column, needed + view->columnWidth(column) - option.rect.width());
  }
  QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace quarvis
