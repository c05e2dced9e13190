// The value list's model (see value_model.h).
#include "tools/Quarvis/value_model.h"

#include <QTimer>
#include <cmath>

#include "components/data/tvolmora.h"
#include "components/widgets/format_settings.h"
#include "tools/Quarvis/time_texts.h"

namespace quarvis {

ValueModel::ValueModel(QObject* parent) : QAbstractTableModel(parent) {}

const QStringList& ValueModel::Captions() {
  static const QStringList captions{QStringLiteral("Метка времени"), QStringLiteral("Значение"),
                                    QStringLiteral("Атрибуты"), QStringLiteral("Внесено в БД:")};
  return captions;
}

void ValueModel::Show(ValueRows* rows, vgui::TVolmora* db, bool columns) {
  beginResetModel();
  rows_ = rows;
  db_ = db;
  columns_ = columns;
  shown_ = rows != nullptr && rows->IsOpen() ? rows->Count() : 0;
  failed_ = false;
  endResetModel();
}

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

void ValueModel::CountLater() const {
  if (count_pending_) return;
  count_pending_ = true;
  QTimer::singleShot(0, const_cast<ValueModel*>(this), &ValueModel::SyncCount);
}

QString ValueModel::Text(const rezitm& row, int column, vgui::TVolmora& db) {
  const bool gap = row.Attr == kGapAttr;
  switch (column) {
    case 0: return row.Time == 0 ? QStringLiteral("Ошибка") : ListTime(row.Time);
    case 1:
      if (row.Time == 0) return QStringLiteral("Error");
      return gap || std::isnan(row.Value) ? QString() : vgui::FormatFloat(row.Value, 6);
    case 2: return row.Time == 0 ? QString() : db.Attr2Str(row.Attr);
    case 3: return row.Time == 0 || gap ? QString() : ListTime(row.Entered);
    default: return {};
  }
}

QStringList ValueModel::Texts(const rezitm& row, vgui::TVolmora& db) {
  QStringList texts;
  for (int c = 0; c < 4; ++c) texts << Text(row, c, db);
  return texts;
}

int ValueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int ValueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !columns_ ? 0 : static_cast<int>(Captions().size());
}

QVariant ValueModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || rows_ == nullptr || failed_) return {};
  const rezitm* row = nullptr;
  try {
    row = rows_->Row(index.row());
  } catch (const std::exception& e) {
    failed_ = true;
    QTimer::singleShot(0, const_cast<ValueModel*>(this),
                       [this, text = QString::fromUtf8(e.what())] { emit const_cast<ValueModel*>(this)->Failed(text); });
    return {};
  }
  if (rows_->Count() != shown_) CountLater();
  if (row == nullptr) return {};
  return Text(*row, index.column(), *db_);
}

QVariant ValueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  return Captions().value(section);
}

}  // namespace quarvis
