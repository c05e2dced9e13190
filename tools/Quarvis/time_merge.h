// Several series of time-stamped values merged by time, as the exports and the chart's data file
// write them: from the earliest time of all series, one row per distinct time, each series giving
// its value at that time (the first of its rows with that time) or nothing. Series read from the
// archive page by page, so a merge holds a page per series, not the whole archive; series held in
// memory (the chart's) merge the same way.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tools/Quarvis/archive_reader.h"

namespace vgui {
class TVolmora;
}

namespace quarvis {

// A series with a read position.
class MergeSeries {
 public:
  virtual ~MergeSeries() = default;
  // No row left at the position.
  virtual bool Done() = 0;
  // The row at the position (not Done).
  virtual uint32_t Time() = 0;
  virtual double Value() = 0;
  virtual void Next() = 0;
};

// A series in memory.
struct TimeValue {
  uint32_t time = 0;
  double value = 0;
};
class VectorSeries : public MergeSeries {
 public:
  explicit VectorSeries(const std::vector<TimeValue>& rows) : rows_(rows) {}
  bool Done() override { return at_ >= rows_.size(); }
  uint32_t Time() override { return rows_[at_].time; }
  double Value() override { return rows_[at_].value; }
  void Next() override { ++at_; }

 private:
  const std::vector<TimeValue>& rows_;
  size_t at_ = 0;
};

// A parameter's archive values over its span, read a page at a time.
class ArchiveSeries : public MergeSeries {
 public:
  static constexpr size_t kPage = 4096;
  explicit ArchiveSeries(std::unique_ptr<ArchiveReader> reader) : reader_(std::move(reader)) {}
  bool Done() override;
  uint32_t Time() override { return page_[at_].time; }
  double Value() override { return page_[at_].value; }
  void Next() override { ++at_; }
  // The whole archive row at the position (not Done).
  const vapp::TrendRow& Current() const { return page_[at_]; }

 private:
  std::unique_ptr<ArchiveReader> reader_;
  std::vector<vapp::TrendRow> page_;
  size_t at_ = 0;
  bool last_page_ = false;
};

// The archive connections of the servers a set of parameters lives on: one data component per
// server, opened on that server's "Volmora" at its first use, closed with the object.
class ArchiveConnections {
 public:
  ArchiveConnections();
  ~ArchiveConnections();
  // The component of `server` ("" the local one); database failures throw.
  vgui::TVolmora& For(const QString& server);

 private:
  std::map<QString, std::unique_ptr<vgui::TVolmora>> open_;
};

// Reads a parameter's whole series over [from, to) into memory.
std::vector<TimeValue> ReadSeries(vgui::TVolmora& db, uint32_t oid, uint32_t from, uint32_t to, uint32_t spacing);

// Merges `fields` (the series whose values the rows carry) and `times` (series that only add
// times, such as events) by time: `row` gets each row's time and one value per field series
// (nothing where the series has no row at that time). The number of rows.
using MergedRow = std::function<void(uint32_t time, const std::vector<std::optional<double>>& values)>;
int MergeByTime(const std::vector<MergeSeries*>& fields, const std::vector<MergeSeries*>& times, const MergedRow& row);

}  // namespace quarvis
