// The pivot of the trend viewer ("Сводная таблица"): the archive values of up to 11 listed
// parameters, one row per distinct time (ascending) and one column per parameter (captioned with
// its meter, name and unit), then four summary rows ("Сумма", "Среднее", "Минимум", "Максимум")
// over each column's values. Row times show their seconds only when some time of the table is not
// a whole minute. A cell without a value is empty; so are the minimum and maximum of a column
// without values (its sum and mean are 0).
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/Quarvis/listed_parameters.h"
#include "tools/Quarvis/report_table.h"

namespace quarvis {

class ArchiveConnections;

class PivotTable {
 public:
  static constexpr int kColumns = 11;
  struct Row {
    uint32_t time = 0;
    std::array<std::optional<double>, kColumns> values;
  };

  // Builds the table of the first kColumns parameters, each over its own span (a database
  // failure throws).
  void Build(const std::vector<objinf>& parameters, ArchiveConnections& archive);
  // Puts value `v` of column `k` at time `t` (a later value of the same time replaces it).
  void Put(int k, uint32_t t, double v);

  const std::vector<Row>& Rows() const { return rows_; }
  int Columns() const { return static_cast<int>(names_.size()); }
  // Whether some row time is not a whole minute.
  bool Seconds() const { return seconds_; }

  // The texts of the report: a row's time, a cell, a column's caption (the meter, ':' and a line
  // feed when the parameter has a device; its name; ", " and the unit when it has one), the
  // summary cell `s` (0..3) of a column, and a column's width in the report's units (8 per
  // character of its longest value, at least 60).
  QString RowDate(int row) const;
  QString Cell(int row, int k) const;
  QString ColName(int k) const { return names_[static_cast<size_t>(k)]; }
  QString Summary(int s, int k) const;
  int CalcColSz(int k) const;

  // The report: title "Сводная таблица", the rows and the summary rows, footer "Стр.%1".
  ReportTable Report() const;

  static const QStringList& SummaryNames();

 private:
  std::vector<Row> rows_;
  QStringList names_;
  bool seconds_ = false;
};

}  // namespace quarvis
