// The grid's table model (see grid_model.h).
#include "tools/Quendal/grid_model.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <algorithm>

#include "components/data/date_text.h"
#include "components/widgets/windows_color.h"

namespace quendal {

// Turns list rows and their daily counts into what a table view paints. The view asks data() for a
// cell; the model row becomes a list row, Count reads through the shared day counter, and RowMax
// supplies the row's largest count for the colour. Those maxima are cached per list row, so
// Refresh must follow a change of rows or counts. The counter is told the number of shown days
// separately, by the owner of both.
GridModel::GridModel(RowList& rows, DayCounter& counter, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), counter_(counter) {}

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.CalcRow(); }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

void GridModel::SetShownDays(int days) {
  beginResetModel();
  shown_ = std::clamp(days, 1, kDays);
  row_max_.clear();
  endResetModel();
}

void GridModel::SetFontSize(int points) {
  font_size_ = points;
  emit layoutChanged();
}

void GridModel::Refresh() {
  beginResetModel();
  row_max_.clear();
  reported_ = false;
  endResetModel();
}

QDate GridModel::Day(int column) const {
  // The step back is made on the calendar date, not in seconds, so a day of 23 or 25 hours shifts
  // nothing: column 3 under 2 March 2024 is 28 February.
  return QDateTime::fromSecsSinceEpoch(counter_.Reference()).date().addDays(-column);
}

int32_t GridModel::Count(int index, int day) const {
  int32_t c = counter_.Count(index, day);
  if (counter_.Failed() && !reported_) {
    reported_ = true;
    // Counts are read while the view paints, so the signal is queued until the event loop runs
    // again; reported_ holds it to one message until the next Refresh.
    QMetaObject::invokeMethod(const_cast<GridModel*>(this), "CountsFailed", Qt::QueuedConnection,
                              Q_ARG(QString, counter_.Error()));
  }
  return c;
}

int32_t GridModel::RowMax(int index) const {
  auto it = row_max_.constFind(index);
  if (it != row_max_.constEnd()) return *it;
  int32_t max = 0;
  for (int d = 0; d < shown_; ++d) max = std::max(max, Count(index, d));
  // A maximum taken after a failed read may lack days, so it is not kept.
  if (!counter_.Failed()) row_max_.insert(index, max);
  return max;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  const int i = ListIndex(index.row());
  if (!index.isValid() || i < 0) return {};
  const bool device = rows_.At(i).device;
  switch (role) {
    case Qt::DisplayRole: {
      int32_t c = Count(i, index.column());
      return c == kNotCounted ? QVariant() : QVariant(QString::number(c));
    }
    case Qt::ForegroundRole: {
      int32_t c = Count(i, index.column());
      // Counts 24, 10, 24, 0 give black, red, black, red; the test against 0 keeps a row of zeros
      // red, though each equals the maximum.
      return QColor(c != 0 && c == RowMax(i) ? Qt::black : Qt::red);
    }
    case Qt::BackgroundRole: return device ? vgui::WindowsColor(0xE0E0E0) : QColor(Qt::white);
    case Qt::TextAlignmentRole: return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole: {
      QFont f = QApplication::font();
      f.setPointSize(font_size_);
      f.setBold(device);
      return f;
    }
    default: return {};
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  QFont f = QApplication::font();
  f.setPointSize(font_size_);
  if (orientation == Qt::Horizontal) {
    switch (role) {
      case Qt::DisplayRole: {
        // "dd mmm" with the forms' three-letter month, narrow enough for a day's column.
        return vgui::DayMonthText(Day(section));
      }
      case Qt::TextAlignmentRole: return QVariant(Qt::AlignCenter);
      case Qt::FontRole: return f;
      default: return {};
    }
  }
  // Each horizontal role has returned above, so only the vertical header gets here.
  const int i = ListIndex(section);
  if (i < 0) return {};
  const bool device = rows_.At(i).device;
  switch (role) {
    case Qt::DisplayRole: return rows_.At(i).name;
    case Qt::BackgroundRole:
      return device ? vgui::WindowsColor(0xA4A0A0) : QApplication::palette().color(QPalette::Button);
    case Qt::ForegroundRole: return QColor(Qt::black);
    case Qt::TextAlignmentRole:
      return device ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
      f.setBold(device);
      return f;
    default: return {};
  }
}

}  // namespace quendal
