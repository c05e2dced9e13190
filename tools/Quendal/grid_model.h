// The completeness checker's grid as a table model: a row per shown list row (the vertical
// header holds its name, as the grid's fixed first column), a column per shown day (the
// horizontal header holds "dd MMM" of the day, as the grid's fixed first row: column 0 is the
// reference day, column c the day c days before it). A cell is painted from its count, read
// through the day counter as the view asks for it; a count equal to its row's largest over the
// shown days is black, any other count (and always 0) red. Device rows are bold.
#pragma once

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>

#include "tools/Quendal/day_counts.h"
#include "tools/Quendal/row_list.h"

namespace quendal {

class GridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  GridModel(RowList& rows, DayCounter& counter, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The days shown (depth + 1), the cells' font size; both repaint the grid.
  void SetShownDays(int days);
  int ShownDays() const { return shown_; }
  void SetFontSize(int points);
  int FontSize() const { return font_size_; }
  // After the rows, their mode or their counts changed: the grid is laid out and painted anew.
  void Refresh();
  // The list row of a model row (-1 none).
  int ListIndex(int row) const { return rows_.Row2L(row + 1); }
  // The local date of model column `column`.
  QDate Day(int column) const;

 signals:
  // A read of the counts failed (queued: it is not shown while the grid paints).
  void CountsFailed(const QString& text);

 private:
  int32_t Count(int index, int day) const;
  int32_t RowMax(int index) const;

  RowList& rows_;
  DayCounter& counter_;
  int shown_ = 21;
  int font_size_ = 8;
  mutable QHash<int, int32_t> row_max_;  // by list index, over the shown days
  mutable bool reported_ = false;
};

}  // namespace quendal
