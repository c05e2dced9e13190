// The core's connection records behind the ODBC_* handles of volmora.h. A handle is a positive
// 32-bit id in a table (never an address); the codes of failed opens are negative, so the two
// never overlap. Each record has its own lock: calls on one handle from several threads are
// serialised, calls on different handles run side by side.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/db/schema.h"

namespace vcore::odbc {

// An object id holds its kind in the top four bits and the row id of its table below them; NextId
// hands out row ids up to this mask.
inline constexpr uint32_t kRowIdMask = 0x0FFFFFFF;

// The row buffer that ODBC_Pump fills for the client-request server.
struct PumpBuffer {
  int32_t fetch = 0;  // result of the last fetch
  int32_t rows = 0;   // rows held
  std::vector<unsigned char> data;
};

// ---- Archive: a value queued by ODBC_Add2Trend and written by ODBC_FlushTrend (archive_write.cpp).
struct TrendValue {
  int32_t oid;   // the object id's 32 bits
  int32_t mark;  // 0..0x7FFFFFFF
  int32_t attr;
  double value;
};
// Queued values are kept in blocks rather than one array: a queue of a million values grows
// without being copied at every doubling, and each page of it is touched once.
using TrendQueue = std::deque<TrendValue>;
// ----

struct CoreConnection {
  std::mutex mu;
  Connection conn;
  std::unique_ptr<Statement> main;  // the statement of ODBC_Execute and ODBC_Fetch
  DataSource source = DataSource::kConfig;
  bool closed = false;
  int length_asked = 0;             // column whose length was asked without a buffer
  std::vector<std::string> tables;  // of the last table count request
  PumpBuffer pump;
  TrendQueue trend_queue;  // archive values not yet written
  // Archive values were written in the transaction of ODBC_Begin: its commit tells of them.
  bool trend_in_transaction = false;
};

// The record of an open handle with its lock held, or an empty object for a handle that is not
// open (an error that then belongs to no record: ODBC_GetError of the handle says so).
struct LockedConnection {
  std::shared_ptr<CoreConnection> record;
  std::unique_lock<std::mutex> lock;
  CoreConnection* operator->() const { return record.get(); }
  explicit operator bool() const { return record != nullptr; }
};
LockedConnection LockConnection(int handle);

// Opens a connection to the data source `dsn` and gives it a handle (ODBC_Open): 0 on failure
// with a negative code in `code` whose text OpenErrorText keeps for a while.
int OpenHandle(const char* dsn, int* code);
// Takes the record of `handle` out of the table (nullptr when it is not open); the caller closes
// it with CloseRecord while holding its lock, after anything still queued on it is written.
std::shared_ptr<CoreConnection> TakeHandle(int handle);
void CloseRecord(CoreConnection& record);
// The text of a failed open by its code; false for a code no longer (or never) known.
bool OpenErrorText(int code, std::string* text);

// Connects to a data source by its name and makes sure its schema is current (once per process
// and connection string). false with the reason in `error` (no secret in it).
bool OpenSource(std::string_view dsn, Connection* conn, DataSource* source, std::string* error);

// The next free id of table.column (see ODBC_NewId), in a transaction of its own. false with
// the connection's error on failure.
bool NextId(Connection& conn, const char* table, const char* column, int* id);

// Logs a failed call into the thread log, with the SQL text cut short.
void LogFailure(const char* call, std::string_view sql, const std::string& error);

// The text of an error for a handle that is not open.
std::string InvalidHandleText(int handle);

}  // namespace vcore::odbc
