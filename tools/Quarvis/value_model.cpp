// The value list's model and its cells (see value_model.h).
#include "tools/Quarvis/value_model.h"

#include <QTableView>
#include <QTimer>

#include "tools/Quarvis/value_texts.h"

namespace quarvis {

ValueModel::ValueModel(QObject* parent) : QAbstractTableModel(parent) {}

// Both pointers are kept, not owned, so they must stay valid until the next Show. Clearing failed_
// lets reading start again after a failure.
void ValueModel::Show(ValueRows* rows, vgui::TVolmora* db, bool columns) {
  beginResetModel();
  rows_ = rows;
  db_ = db;
  columns_ = columns;
  shown_ = rows != nullptr && rows->IsOpen() ? rows->Count() : 0;
  failed_ = false;
  endResetModel();
}

// The begin calls take inclusive row numbers, and shown_ changes between begin and end so that
// rowCount agrees with what the view was told: from 256 to 356, rows 256 to 355 are inserted.
void ValueModel::SyncCount() {
  count_pending_ = false;
  const int now = rows_ != nullptr && rows_->IsOpen() ? rows_->Count() : 0;
  if (now < shown_) {
    beginRemoveRows({}, now, shown_ - 1);
    shown_ = now;
    endRemoveRows();
  } else if (now > shown_) {
    beginInsertRows({}, shown_, now - 1);
    shown_ = now;
    endInsertRows();
  }
}

// data() runs while the view paints, when rows must not be inserted or removed, so a zero timer
// leaves the change to the event loop. The flag folds the requests of many cells into one.
void ValueModel::CountLater() const {
  if (count_pending_) return;
  count_pending_ = true;
  QTimer::singleShot(0, const_cast<ValueModel*>(this), &ValueModel::SyncCount);
}

int ValueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int ValueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !columns_ ? 0 : static_cast<int>(ValueCaptions().size());
}

QVariant ValueModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || rows_ == nullptr || failed_) return {};
  const rezitm* row = nullptr;
  try {
    row = rows_->Row(index.row());
  } catch (const std::exception& e) {
    // Set before the report is queued, so the other cells of the same painting neither read nor
    // report again. The text is copied because the exception is gone when the lambda runs.
    failed_ = true;
    QTimer::singleShot(0, const_cast<ValueModel*>(this),
                       [this, text = QString::fromUtf8(e.what())] { emit const_cast<ValueModel*>(this)->Failed(text); });
    return {};
  }
  // Row may have moved the count either way. This comes before the null test, since a null row
  // often means that the list has just become shorter.
  if (rows_->Count() != shown_) CountLater();
  if (row == nullptr) return {};
  return ValueText(*row, index.column(), *db_);
}

QVariant ValueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  return ValueCaptions().value(section);
}

void ValueCells::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cell is the column less the grid line; the size hint is the text with the style's margins.
  const int needed = sizeHint(option, index).width();
  const auto* view = qobject_cast<const QTableView*>(option.widget);
  if (view != nullptr && needed > option.rect.width()) {
    const int column = index.column();
    // The difference between column and cell width is added back: text needing 90 in a cell of 79
    // in a column of 80 asks for 91.
    emit const_cast<ValueCells*>(this)->TooNarrow(column, needed + view->columnWidth(column) - option.rect.width());
  }
  QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace quarvis
