// The trend viewer's parameter list: one record per parameter the operator picked, in the order
// picked. The list holds at most 1000 records; a pick beyond that is refused.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace quarvis {

// A listed parameter (objinf).
struct objinf {
  uint32_t ObjId = 0;
  int32_t Calc = 0;        // TB_Objects.Calc: 0 primary, 1..4 computed, 5 manual input, 6 link
  QString Name;            // the tree's name, then TB_Objects.Name
  QString DevName;         // TB_Devices.Name
  QString Server;          // "" the local server
  QString DimName;         // the unit's name (TB_Dim.Name)
  int32_t Period = -1;     // TB_Objects.Period; -1 until read from the configuration
  uint32_t FirstTime = 0xFFFFFFFF;  // earliest and latest row times shown in the value list
  uint32_t LastTime = 0;
  uint32_t TimeFrom = 0;   // the span [TimeFrom, TimeTo)
  uint32_t TimeTo = 0;
  int32_t RowCount = 0;    // the first estimate of the value rows
  int32_t MemInd = 0;
  QString SerialNumb;      // TB_Devices.SerialNumb
  uint64_t Pick = 0;       // the pick's own number, by which a late count finds its entry
};

class ParameterList {
 public:
  static constexpr int kCapacity = 1000;

  int Count() const { return static_cast<int>(records_.size()); }
  bool Full() const { return Count() >= kCapacity; }
  // Appends a record: its index, or -1 when the list is full.
  int Append(objinf record) {
    if (Full()) return -1;
    records_.push_back(std::move(record));
    return Count() - 1;
  }
  // Removes the record at `index` (the later ones move up); nothing for an index out of range.
  void RemoveAt(int index) {
    if (index >= 0 && index < Count()) records_.erase(records_.begin() + index);
  }
  void Clear() { records_.clear(); }
  // The index of the record of pick `pick`; -1 when it is no longer listed.
  int IndexOfPick(uint64_t pick) const {
    for (size_t i = 0; i < records_.size(); ++i)
      if (records_[i].Pick == pick) return static_cast<int>(i);
    return -1;
  }
  objinf& operator[](int index) { return records_[static_cast<size_t>(index)]; }
  const objinf& operator[](int index) const { return records_[static_cast<size_t>(index)]; }
  const std::vector<objinf>& Records() const { return records_; }

 private:
  std::vector<objinf> records_;
};

}  // namespace quarvis
