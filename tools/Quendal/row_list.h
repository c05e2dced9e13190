// The completeness checker's list of devices and parameters, in the order of its settings
// document (each device row followed by its parameter rows), with the counts of stored values
// per day, and the mapping between the list and the grid's rows: in full mode every row is
// shown, otherwise the device rows only. Grid row 0 holds the day headers, so grid row r (from 1)
// shows a list row.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace quendal {

// The days a row counts: element d is the day d days before the reference date.
inline constexpr int kDays = 200;
// The most rows the list holds (devices and parameters together).
inline constexpr int kMaxRows = 60000;
// A count not read yet.
inline constexpr int32_t kNotCounted = -1;
// The DevId of the group of parameters without a device (computed ones, or those whose device
// is gone): they are counted and shown, but no poll job names them.
inline constexpr uint32_t kNoDevice = 0;
// The group's name in the grid when the document gives none.
QString NoDeviceName();

struct Obj {
  uint32_t id = 0;      // DevId of a device row, ObjId of a parameter row
  bool device = false;
  int32_t period = 0;   // the parameter's period (read, not used by the counts)
  std::array<int32_t, kDays> counts;
  QString name;
  Obj() { counts.fill(kNotCounted); }
};

class RowList {
 public:
  // Replaces the rows (at most kMaxRows are kept).
  void Assign(std::vector<Obj> rows);
  const std::vector<Obj>& Rows() const { return rows_; }
  Obj& At(int index) { return rows_[static_cast<size_t>(index)]; }
  const Obj& At(int index) const { return rows_[static_cast<size_t>(index)]; }
  int Size() const { return static_cast<int>(rows_.size()); }

  // Full mode: parameter rows are shown too.
  bool Full() const { return full_; }
  void SetFull(bool full) { full_ = full; }

  // The number of rows the grid shows.
  int CalcRow() const;
  // The list index of grid row `row` (from 1); -1 when the grid has no such row.
  int Row2L(int row) const;
  // The grid row that shows list index `index` (in device mode the row of its device).
  int L2Row(int index) const;
  // The device row of list index `index`: the row itself, or the nearest device row above it;
  // -1 when there is none.
  int DeviceOf(int index) const;
  // The list indexes of the parameter rows that belong to row `index`: the row itself for a
  // parameter row, the rows up to the next device row for a device row.
  std::vector<int> ParametersOf(int index) const;
  // Every count := kNotCounted.
  void ResetCounts();

 private:
  std::vector<Obj> rows_;
  std::vector<int> devices_;  // list indexes of the device rows, in order
  bool full_ = false;
};

}  // namespace quendal
