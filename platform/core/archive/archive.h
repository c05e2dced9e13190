// Inside the core's archive: the write queue of a connection, the default connection of handle
// 0, deletes with their upkeep of Current and Trend2, and the arithmetic of the aggregate
// functions (kept apart from the database so that it can be checked on its own).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/db/odbc_handles.h"

namespace vcore::archive {

using odbc::kRowIdMask;

// Marks that the archive can store (INTEGER columns).
inline constexpr int64_t kLastStorableMark = 0x7FFFFFFF;

// One archive row as the aggregates read it.
struct Sample {
  uint32_t t = 0;
  double v = 0;
  bool has_value = true;  // false for a row whose value is NULL
};

struct AggregateResult {
  int result = 0;  // 1 a value, 0 none
  uint32_t time = 0;
  double value = 0;
};

bool IsAggregateFunction(int function);
// The aggregate of `rows` (the rows of [from, to), oldest first); `held` is the last row at or
// before `from` (FN_VALUE), or nullptr when there is none.
AggregateResult ComputeAggregate(int function, uint32_t from, uint32_t to, std::span<const Sample> rows,
                                 const Sample* held);

// Where FlushQueue writes: in a transaction of its own; in the one the core's caller holds open
// (who then tells of the change, see NoteCurrentChanged); or under a savepoint of the transaction
// a program opened with ODBC_Begin, whose commit or rollback then decides about the values (a
// failure undoes only what the flush wrote).
enum class FlushIn { kOwnTransaction, kHeldTransaction, kOpenTransaction };

// Writes the connection's queued values (see ODBC_FlushTrend); the queue keeps them on failure.
// false with the connection's error.
bool FlushQueue(odbc::CoreConnection& c, int* written, FlushIn where = FlushIn::kOwnTransaction);

// Deletes the parameter's values of [from, to] (both included) with `st` (which then holds the
// count of the rows deleted) and keeps Current and Trend2 in step, in one transaction. false with
// the connection's error.
bool DeleteValues(odbc::Connection& conn, odbc::Statement& st, uint32_t oid, int64_t from, int64_t to,
                  int64_t* deleted);

// The handle of the core's own connection to the local "Volmora" (opened on first use), or 0
// with the reason kept for ODBC_GetError(0).
int DefaultHandle();
// `handle`, or the default handle for 0.
inline int Resolve(int handle) { return handle != 0 ? handle : DefaultHandle(); }
// The error text ODBC_GetError gives for handle 0.
std::string DefaultError();
// Hands the records of an enumeration to its callback in order until the callback returns 0:
// the number of records given.
int GiveRecords(const std::vector<std::string>& records, int (*callback)(const char* record, void* context),
                void* context);

}  // namespace vcore::archive
