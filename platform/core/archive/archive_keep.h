// How long the archive keeps a parameter's values (Time1 and Time2 of TB_Objects, see
// storage_rules.h), and the backup of the data database. XML job action 11 runs both.
//
// Values older than Time1 days (counted from the start of the local day) leave Trend: the values
// of each such day are first packed into its Trend2 row (Data: per value 16 bytes little-endian,
// the mark as 32 bits, the value as an IEEE double, the attribute word as 32 bits), which keeps
// its count. Trend2 rows older than Time2 days go, and with them any value of Trend that old.
// 0 keeps for ever. Current is never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/db/odbc_connection.h"

namespace vcore::archive {

struct KeepCounts {
  int parameters = 0;   // parameters with a depth
  int64_t packed = 0;   // values moved into Trend2
  int64_t removed = 0;  // values removed (from Trend; packed ones go with their day)
};

// Applies the depths of every parameter as of `now`, one transaction per parameter; `tick` is
// called between parameters and stops the work when it answers false. false with the data
// connection's error on a failure (parameters done before stay done).
bool ApplyDepths(odbc::Connection& cnf, odbc::Connection& data, uint32_t now, KeepCounts* counts,
                 const std::function<bool()>& tick);

// The packed form of a day's values.
std::string PackValues(const std::vector<std::tuple<uint32_t, double, int32_t>>& values);

// Compacts the data database and, on SQLite, writes a compacted copy of it first into
// "<DataPath>/Archive/Volmora_<yyyymmdd_hhmmss>.db", keeping the 5 newest copies. `backup` gets
// the copy's path ("" on PostgreSQL, whose server has its own backup tools). false with the
// connection's error.
bool Compact(odbc::Connection& data, uint32_t now, std::string* backup);

}  // namespace vcore::archive
