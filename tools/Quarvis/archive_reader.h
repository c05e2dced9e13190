// The reading of one parameter's archive values over its span [from, to), oldest first, a bounded
// number at a time, through the data component's bulk read (TVolmora::ReadTrendRows). The
// database hands over every row a query selects, so each read asks only for a stretch of time
// that should hold about the rows wanted: judged from the parameter's spacing (its period) and
// then from the rows read before; a stretch that holds too few is followed by wider ones. A read
// thus costs about what it returns, wherever it starts and however large the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "appbase/db/volmora_db.h"

namespace vgui {
class TVolmora;
}

namespace quarvis {

// The nominal seconds of a period code (a day for 1 and 6, a week for 5, a month, quarter or
// year for 2, 7, 3 and 4, the code itself above 7); 0 for a non-periodic or unknown period.
uint32_t PeriodSeconds(int period);

class ArchiveReader {
 public:
  // `db` is open on the archive ("Volmora") and outlives the reader; `spacing` the expected
  // seconds between values (0: unknown).
  ArchiveReader(vgui::TVolmora& db, uint32_t oid, uint32_t from, uint32_t to, uint32_t spacing);

  // Up to `limit` rows (at least 1) with marks at or after `mark` into `rows` (replaced): the
  // number read, fewer than `limit` only when the span holds no more. A database failure throws
  // the component's DbError (its exceptions are on), or gives -1.
  int Read(uint32_t mark, size_t limit, std::vector<vapp::TrendRow>& rows);

  uint32_t Oid() const { return oid_; }
  uint32_t From() const { return from_; }
  uint32_t To() const { return to_; }
  // How many queries the reads made, for the benchmark.
  int Queries() const { return queries_; }

 private:
  vgui::TVolmora& db_;
  uint32_t oid_, from_, to_;
  double seconds_per_row_;  // the density learnt so far; 0 unknown
  int queries_ = 0;
};

}  // namespace quarvis
