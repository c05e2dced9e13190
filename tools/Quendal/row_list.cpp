// The row list and its grid rows (see row_list.h).
#include "tools/Quendal/row_list.h"

#include <algorithm>

namespace quendal {

QString NoDeviceName() { return QStringLiteral("Параметры без устройства"); }

// Device flags must be final before this call: devices_ is built only here, in ascending order,
// which the binary searches in L2Row and DeviceOf rely on.
void RowList::Assign(std::vector<Obj> rows) {
  if (rows.size() > static_cast<size_t>(kMaxRows)) rows.resize(kMaxRows);
  rows_ = std::move(rows);
  devices_.clear();
  for (int i = 0; i < Size(); ++i)
    if (rows_[static_cast<size_t>(i)].device) devices_.push_back(i);
}

int RowList::CalcRow() const { return full_ ? Size() : static_cast<int>(devices_.size()); }

// With device rows at 0, 3 and 5, grid row 2 gives index 3 in device mode and 1 in full mode.
int RowList::Row2L(int row) const {
  if (row < 1 || row > CalcRow()) return -1;
  return full_ ? row - 1 : devices_[static_cast<size_t>(row - 1)];
}

int RowList::L2Row(int index) const {
  if (index < 0 || index >= Size()) return 1;
  if (full_) return index + 1;
  // The number of device rows among list rows 0 .. index.
  auto end = std::upper_bound(devices_.begin(), devices_.end(), index);
  // With the same devices, index 4 has two at or before it, so row 2; a parameter above the first
  // device gets row 1.
  return std::max<int>(1, static_cast<int>(end - devices_.begin()));
}

int RowList::DeviceOf(int index) const {
  auto end = std::upper_bound(devices_.begin(), devices_.end(), index);
  return end == devices_.begin() ? -1 : *(end - 1);
}

std::vector<int> RowList::ParametersOf(int index) const {
  std::vector<int> out;
  if (index < 0 || index >= Size()) return out;
  if (!rows_[static_cast<size_t>(index)].device) return {index};
  // Stops at the next device row, so a device directly followed by another yields an empty list.
  for (int i = index + 1; i < Size() && !rows_[static_cast<size_t>(i)].device; ++i) out.push_back(i);
  return out;
}

void RowList::ResetCounts() {
  for (Obj& o : rows_) o.counts.fill(kNotCounted);
}

}  // namespace quendal
