// The counts of stored values per parameter and day behind the completeness checker's grid:
// element d of a row's counts is the number of values of the local day d days before the
// reference day (d from 0 to 199); a device row holds the sum over its parameters, shown or not.
//
// Counts are made as the grid asks for them: when a row's day without a count is asked for, the
// rows the grid shows from it on (a screen's worth, `batch_rows`) are counted together over the
// days the grid shows: the archive's values of their parameters (table Trend of "Volmora") are
// counted by the database per parameter and local day of this program's clock, in one statement
// per 500 parameters, never one statement per cell or per parameter. The days are the viewer's
// own, whatever zone wrote the values (the archive's own day rows, Trend2, stand under the local
// days of the writer's clock). Days shown later (a greater depth) are read when they are asked
// for.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/Quendal/row_list.h"

namespace vgui {
class TVolmora;
}

namespace quendal {

class DayCounter {
 public:
  explicit DayCounter(RowList& rows);
  ~DayCounter();
  DayCounter(const DayCounter&) = delete;
  DayCounter& operator=(const DayCounter&) = delete;

  // The server whose measured data are read ("" the local one); the counts are read anew.
  void SetServer(const QString& server);
  // The reference day: the local day of `mark`. When it is another day than before, every count
  // is read anew (counts always stand under the day they were counted for).
  void SetReference(uint32_t mark);
  // The start of the reference day.
  uint32_t Reference() const { return reference_; }
  // The days read together (1..200): the days the grid shows.
  void SetShownDays(int days);

  // The count of day `day` (0..199) of list row `index`, reading it when needed; kNotCounted
  // after a failed read (see Failed).
  int32_t Count(int index, int day);
  // The largest count of the row over days 0 .. shown - 1 (each counted first).
  int32_t RowMax(int index, int shown);

  // Grid rows counted together.
  int batch_rows = 100;
  // Statements run so far.
  int Queries() const { return queries_; }
  // A read failed: no count is read until ClearFailure; the database's text.
  bool Failed() const { return failed_; }
  const QString& Error() const { return error_; }
  void ClearFailure();

 private:
  void ReadBatch(int index);
  void ReadParameters(const std::vector<int>& indexes);
  void SumDevice(int index);

  // Whether the row still lacks a count of the shown days.
  bool Lacks(int index) const;

  RowList& rows_;
  int shown_ = kDays;
  std::unique_ptr<vgui::TVolmora> db_;
  QString server_;
  uint32_t reference_ = 0;
  int queries_ = 0;
  bool failed_ = false;
  QString error_;
};

}  // namespace quendal
