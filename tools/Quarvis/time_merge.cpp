// The merge of series by time (see time_merge.h).
#include "tools/Quarvis/time_merge.h"

#include <algorithm>

#include "components/data/tvolmora.h"

namespace quarvis {

// Done does the paging as well as the test: Time, Value and Next only index the page, so Done must
// be called after each Next before the row is used. A full page may be followed by an empty read,
// which also sets last_page_, so later calls stay true without reading again.
bool ArchiveSeries::Done() {
  if (at_ < page_.size()) return false;
  if (last_page_) return true;
  // Taken before the page is cleared: after a last row at 1000 the next read starts at 1001.
  const uint32_t next = page_.empty() ? reader_->From() : page_.back().time + 1;
  page_.clear();
  at_ = 0;
  const int n = reader_->Read(next, kPage, page_);
  if (n < static_cast<int>(kPage)) last_page_ = true;
  return page_.empty();
}

// Defaulted here because destroying the map's unique_ptr needs the complete TVolmora, which the
// header only forward-declares.
ArchiveConnections::ArchiveConnections() = default;
ArchiveConnections::~ArchiveConnections() = default;

vgui::TVolmora& ArchiveConnections::For(const QString& server) {
  auto& db = open_[server];
  if (!db) {
    db = std::make_unique<vgui::TVolmora>();
    db->Server = server;
    db->Open(QStringLiteral("Volmora"));
  }
  return *db;
}

std::vector<TimeValue> ReadSeries(vgui::TVolmora& db, uint32_t oid, uint32_t from, uint32_t to, uint32_t spacing) {
  ArchiveSeries series(std::make_unique<ArchiveReader>(db, oid, from, to, spacing));
  std::vector<TimeValue> rows;
  for (; !series.Done(); series.Next()) rows.push_back({series.Time(), series.Value()});
  return rows;
}

// Each series must be in ascending time and is left at its end; the pointers stay the caller's. A
// field with rows at 10, 10 and 20 and a times series with 15 give three rows: 10 with the first
// value, 15 with nothing, 20.
int MergeByTime(const std::vector<MergeSeries*>& fields, const std::vector<MergeSeries*>& times, const MergedRow& row) {
  std::vector<MergeSeries*> all = fields;
  all.insert(all.end(), times.begin(), times.end());
  auto earliest = [&all](uint32_t* cur) {
    bool any = false;
    for (MergeSeries* s : all) {
      if (s->Done()) continue;
      *cur = any ? std::min(*cur, s->Time()) : s->Time();
      any = true;
    }
    return any;
  };
  std::vector<std::optional<double>> values(fields.size());
  uint32_t cur = 0;
  int rows = 0;
  while (earliest(&cur)) {
    for (size_t k = 0; k < all.size(); ++k) {
      MergeSeries* s = all[k];
      // The vector is reused for every row, so the last row's value must go first.
      if (k < fields.size()) values[k].reset();
      if (!s->Done() && s->Time() == cur && k < fields.size()) values[k] = s->Value();
      while (!s->Done() && s->Time() == cur) s->Next();
    }
    row(cur, values);
    ++rows;
  }
  return rows;
}

}  // namespace quarvis
