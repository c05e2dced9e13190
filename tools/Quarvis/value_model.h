// The value list's model: the rows of the shown parameter (ValueRows) in the four columns of
// value_texts.h, read only when the view asks for a row.
// When reading a row changes the row count (the archive ended, or the estimate grew), the count is
// given to the view afterwards, outside its painting. A database failure while reading stops the
// reading and is reported once through Failed.
// Its cells are painted by ValueCells: as Qt's styled delegate paints them, and a cell whose text
// needs more width than its column has is reported, so that the window widens the column rather
// than let the text be elided inside its digits. The report comes from the painting: the window
// must take it queued and change the column's width afterwards.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QStyledItemDelegate>

#include "tools/Quarvis/value_rows.h"

namespace vgui {
class TVolmora;
}

namespace quarvis {

class ValueModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ValueModel(QObject* parent = nullptr);

  // Shows `rows` (nullptr: nothing), whose attribute texts `db` gives; with `columns` false the
  // list has no columns either.
  void Show(ValueRows* rows, vgui::TVolmora* db, bool columns);
  // Gives the view the rows' current count.
  void SyncCount();


  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  void Failed(const QString& text);

 private:
  void CountLater() const;

  ValueRows* rows_ = nullptr;
  vgui::TVolmora* db_ = nullptr;
  bool columns_ = false;
  int shown_ = 0;
  mutable bool count_pending_ = false;
  mutable bool failed_ = false;
};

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
