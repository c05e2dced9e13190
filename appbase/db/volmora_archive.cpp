// The database class: archive and current values, long data, ids and the core's archive
// operations (see volmora_db.h).
#include <cstdio>
#include <string>

#include "appbase/db/volmora_db.h"

using namespace vcommon;

namespace vapp {

// Prepares the archive query and leaves its rows to be read with Fetch, as Aggregate does. The
// guard on connection_ has no return of its own, so keeping a closed connection away from the core
// depends on FailF not coming back.
int volmora::Trend(uint32_t oid, uint32_t from, uint32_t to, uint32_t flags) {
  trace_par_ = nullptr;
  // Cleared before the first step that can fail; executed_ turns true only once the prepare has
  // succeeded.
  executed_ = fetched_ = false;
  if (connection_ == 0) {
    char call[64];
    std::snprintf(call, sizeof call, "Trend(%u, %u, %u, %u)", oid, from, to, flags);
    sql_ = call;
    FailF(0, "Execute('%50.50s'..): DSN not open", call);
  }
  Call("ODBC_TrendPrepare");
  if (ODBC_TrendPrepare(connection_, oid, from, to, flags) == 0) FailCore(0, connection_);
  // Counts from an earlier statement must not survive, and -1 cannot be mistaken for an empty
  // result.
  column_count_ = -1;
  row_count_ = -1;
  if (trace_ != nullptr) TraceParameter(oid);
  error_[0] = '\0';
  executed_ = true;
  return 1;
}

// The result is the core's own, with negative values going to FailCore. With tracing on, the same
// range is also run through Trend and fetched to its end, which replaces the object's statement
// state, such as executed_ and the counts. r is taken beforehand, so the trace pass does not
// change the return value.
int volmora::Aggregate(uint32_t oid, uint32_t from, uint32_t to, int function, uint32_t* time, double* value) {
  Call("ODBC_Aggregate");
  int r = ODBC_Aggregate(connection_, oid, from, to, function, time, value);
  if (r < 0) FailCore(r, connection_);
  if (trace_ != nullptr && connection_ != 0 && Trend(oid, from, to, 0) == 1) {
    while (Fetch() == 0) {
    }
  }
  return r;
}

// Only a negative core result counts as failure; zero and positive ones both come back as 1, so
// callers cannot tell them apart.
int volmora::Nearest2(uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2, uint32_t* t3,
                      double* v3, uint32_t flags) {
  if (connection_ == 0) FailF(0, "Nearest(..): DSN not open");
  Call("ODBC_Nearest2");
  if (ODBC_Nearest2(connection_, oid, time, t1, v1, t2, v2, t3, v3, flags) < 0) FailCore(0, connection_);
  return 1;
}

int volmora::Nearest(uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2,
                     uint32_t flags) {
  uint32_t t3 = 0;
  double v3 = 0;
  return Nearest2(oid, time, t1, v1, t2, v2, &t3, &v3, flags);
}

// The core's result is returned unchecked, without FailCore, so the caller has to test it.
int volmora::GetCurrent(uint32_t oid, qdata* record, uint32_t* time, double* value) {
  Call("ODBC_GetCurrent");
  return ODBC_GetCurrent(connection_, oid, record, time, value);
}

int volmora::OrderData(int* count, int max, qdata* records) {
  Call("ODBC_OrderData");
  return ODBC_OrderData(connection_, count, max, records);
}

int volmora::Add2Trend(uint32_t oid, uint32_t time, double value, const char* flags) {
  Call("ODBC_Add2Trend");
  if (ODBC_Add2Trend(connection_, oid, time, value, flags) != 1) FailCore(0, connection_);
  return 1;
}

// Overload choice rests on the type of flags: a literal 0 selects this integer form, nullptr the
// text form.
int volmora::Add2Trend(uint32_t oid, uint32_t time, double value, int32_t flags) {
  Call("ODBC_Add2Trend2");
  if (ODBC_Add2Trend2(connection_, oid, time, value, flags) != 1) FailCore(0, connection_);
  return 1;
}

int volmora::FlushTrend() {
  if (connection_ == 0) FailF(-1, "Fetch(): DSN not open");
  Call("ODBC_FlushTrend");
  return ODBC_FlushTrend(connection_);
}

// Inside a transaction this reports 1 without calling the core, so the data is not yet committed
// on return.
int volmora::Flush() {
  if (connection_ == 0) FailF(0, "Fetch(): DSN not open");
  if (InTransaction()) return 1;  // the transaction's Commit is the commit
  Call("ODBC_Flush");
  return ODBC_Flush(connection_);
}

int volmora::Delete(uint32_t oid, uint32_t from, uint32_t to) {
  char command[96];
  // The id is written signed: 4294967295 becomes DELETE=-1. The longest command takes 48
  // characters, well within the buffer.
  std::snprintf(command, sizeof command, "DELETE=%d FROM=%u TO=%u", static_cast<int32_t>(oid), from, to);
  Call("ODBC_Execute");
  return ODBC_Execute(connection_, command);
}

int volmora::GetNewId(const char* table, const char* column) {
  Call("ODBC_NewId");
  return ODBC_NewId(connection_, table, column);
}

int volmora::ProcDB(uint32_t oid, uint32_t from, uint32_t to, int operation) {
  Call("ODBC_Func");
  return ODBC_Func(oid, from, to, operation);
}

int volmora::GetFlags(int32_t flags, char* text) {
  Call("Attr2Flags");
  return Attr2Flags(flags, text);
}

// Shared path for the GetFile and PutFile variants. params and count reach the core only when
// reading.
int volmora::LongData(const char* sql, FileOrMem target, bool put, const vcore::odbc::Param* params, int count) {
  if (connection_ == 0) FailF(0, put ? "PutFile(): DSN not open" : "GetFile(): DSN not open");
  if (sql == nullptr || target.empty()) FailF(0, put ? "PutFile(): no SQL or no file" : "GetFile(): no SQL or no file");
  sql_ = sql;
  Call(put ? "ODBC_PutLongData" : "ODBC_GetLongData");
  int r = put ? ODBC_PutLongData(connection_, sql, target) : ODBC_GetLongData(connection_, sql, params, count, target);
  // Success differs by direction: a write must return exactly 0, while a read may return any
  // non-negative value.
  if (put ? r != 0 : r < 0) FailCore(0, connection_);
  return 1;
}

int volmora::GetFile(const char* sql, const char* file) { return LongData(sql, file, false); }
int volmora::GetFile(const char* sql, mem* target) { return LongData(sql, target, false); }
int volmora::GetFileBound(const char* sql, FileOrMem target, const vcore::odbc::Param* params, int count) {
  return LongData(sql, target, false, params, count);
}
int volmora::PutFile(const char* sql, const char* file) { return LongData(sql, file, true); }
int volmora::PutFile(const char* sql, const mem* source) { return LongData(sql, source, true); }

}  // namespace vapp
