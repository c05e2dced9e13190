// The database class `volmora`: one open data source of the core's ODBC layer, the last SQL text,
// the description of the result's columns, typed getters for the current row, archive queries,
// current and nearest values, long data through files or `mem` buffers, and a trace that records
// every archive value read into an XML data document. The free functions of the module read keys
// of passports and hand commands to the core's main thread.
//
// Errors keep their text in the object (ErrorText) and, while the throw switch is on (the
// default), are thrown as a pointer to a copy of that text (`const char*`, valid on the throwing
// thread until its next such throw, also when the object is gone); with the switch off the calls return 0, -1 or 100 as each says. An object belongs to one
// thread.
//
// Column types are the core's (ODBC_GetData): 1 CHAR, 4 every integer, 8 every floating or
// decimal number, 9 date, 10 time, 11 time stamp, 12 VARCHAR, -1 long text, -4 binary (-8 and -9
// read as 1 and 12); any other type is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory/mem.h"
#include "platform/core/volmora.h"

struct _xmlNode;

namespace vcommon {
class zulxml;
}

namespace vapp {

class volmora {
 public:
  volmora();
  // Saves and deletes the trace; closes the connection unless it is borrowed.
  ~volmora();
  volmora(const volmora&) = delete;
  volmora& operator=(const volmora&) = delete;

  // ---- Connection ----------------------------------------------------------------------------
  // Remembers the server (at most 63 characters, upper-cased) for the next Open; "" or NULL is
  // the local one. 1.
  int SetServer(const char* name);
  // Opens the data source ("$server$dsn" when a server is set); the same source on the same
  // server stays open. Reads the source's table names. 1, or 0 (or throw).
  int Open(const char* dsn);
  // Saves and deletes the trace; closes the connection (a borrowed one too). 1.
  int Close();
  // Uses a connection that belongs to another holder: Close closes it, the destructor does not.
  void Borrow(int connection, const char* dsn);
  // Starts a trace document on a file or a `mem`: every archive value read is added to it, and it
  // is saved when the object is closed or destroyed. 1.
  int Trace2XML(const char* target);
  int Trace2XML(vcommon::mem* target);

  // ---- Statements and rows ------------------------------------------------------------------
  // Formats the SQL text (at most 2,047 characters; a longer one is refused, never cut) and runs
  // it. 1, or 0 (or throw).
  int Execute(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Runs the SQL text (at most 2,047 characters) with its '?' markers bound to `params` in
  // order: values from outside never become part of the statement. 1, or 0 (or throw).
  int ExecuteBound(const char* sql, const vcore::odbc::Param* params, int count);
  // The next row: 0 a row was read, 100 no more rows; -1 (or throw) when closed or nothing was
  // executed; the core's code (or throw) on an error.
  int Fetch();
  // The number of result columns, read once per result; 0 (or throw) on error.
  int ColNumbers();
  // The 1-based number of the column of that name (ASCII case ignored); 100 (or throw) if none.
  int Name2Num(const char* name);
  // The value of a column of the current row, converted by its type; 0, 0.0, "" (or throw) when
  // it cannot be read. GetString's text (at most 511 bytes) lives until the next read.
  int GetInt(int column);
  int GetInt(const char* name);
  double GetDouble(int column);
  const char* GetString(int column);
  const char* GetString(const char* name);
  // GetString with integers in upper-case hexadecimal.
  const char* GetString16(int column);
  // The first byte of a text or integer, a number converted; 0 (or throw) for other types.
  char GetChar(int column);
  // Long data of the query's first row into a file or a `mem`: 1, or 0 (or throw).
  int GetFile(const char* sql, const char* file);
  int GetFile(const char* sql, vcommon::mem* target);
  // Long data from a file or a `mem` into the statement's one parameter "?": 1, or 0 (or throw).
  int PutFile(const char* sql, const char* file);
  int PutFile(const char* sql, const vcommon::mem* source);

  // ---- Archive and current values (see the ODBC_* calls of the core) ------------------------
  // Opens the archive values of [from, to) as the result: column 1 time, 2 value, 3 attribute
  // word, 4 time of writing; `flags` not 0 keeps only values written since that mark. 1, or 0
  // (or throw).
  int Trend(uint32_t oid, uint32_t from, uint32_t to, uint32_t flags);
  // The core's aggregate (afunc); with a trace the interval's values are traced too. 1 a value,
  // 0 none, negative (or throw) on failure.
  int Aggregate(uint32_t oid, uint32_t from, uint32_t to, int function, uint32_t* time, double* value);
  // The values nearest to `time` within `flags` seconds (0: any): 1, or 0 (or throw).
  int Nearest2(uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2, uint32_t* t3,
               double* v3, uint32_t flags);
  int Nearest(uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2, uint32_t flags);
  // The core's results, without error handling.
  int GetCurrent(uint32_t oid, qdata* record, uint32_t* time, double* value);
  int OrderData(int* count, int max, qdata* records);
  // Queues one archive value: 1, or 0 (or throw) with the core's error text.
  int Add2Trend(uint32_t oid, uint32_t time, double value, const char* flags);
  int Add2Trend(uint32_t oid, uint32_t time, double value, int32_t flags);
  // Writes the queued values / commits: the core's result; closed: -1 or 0 (or throw).
  int FlushTrend();
  int Flush();
  // The core's results, without error handling: the archive command "DELETE=", the next free
  // id, an archive operation, the text of an attribute word.
  int Delete(uint32_t oid, uint32_t from, uint32_t to);
  int GetNewId(const char* table, const char* column);
  int ProcDB(uint32_t oid, uint32_t from, uint32_t to, int operation);
  int GetFlags(int32_t flags, char* text);

  // ---- State ---------------------------------------------------------------------------------
  void SetThrow(bool on) { throw_ = on; }
  bool Throws() const { return throw_; }
  int Connection() const { return connection_; }
  bool Executed() const { return executed_; }
  bool Fetched() const { return fetched_; }
  const char* Server() const { return server_.c_str(); }
  const char* OpenDsn() const { return open_dsn_.c_str(); }
  const char* Sql() const { return sql_; }
  const char* ErrorText() const { return error_; }
  // The core call made last ("ODBC_Fetch", ...), for traces.
  const char* LastCall() const { return last_call_; }
  // The core's row count of the result (-1 unknown), the data length of the last value read.
  int RowCount() const { return row_count_; }
  int DataLength() const { return data_length_; }
  // Name, SQL type and the core's column figure of column i (1-based) after ColNumbers; "" and 0
  // beyond the columns.
  const char* ColumnName(int i) const;
  int ColumnType(int i) const;
  int ColumnFigure(int i) const;
  // The data source's table names, read when the connection opened (at most 256).
  const std::vector<std::string>& Tables() const { return tables_; }
  // The trace document and the number of values added to it (nullptr and 0 without a trace).
  vcommon::zulxml* TraceDocument() const { return trace_; }
  int TraceCount() const { return trace_count_; }

 private:
  // The error rule: the text into the error field, then throw or return `result`.
  template <class T>
  T Fail(T result);
  int FailF(int result, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The core's text of its last error (of `code` for a failed open).
  int FailCore(int result, int code);
  void Call(const char* name) { last_call_ = name; }
  bool GetData(int column);
  void SaveTrace();
  void TraceRow();
  void TraceParameter(uint32_t oid);
  int LongData(const char* sql, const void* target, bool put);

  std::string server_;
  std::string open_server_;
  bool executed_ = false;
  bool fetched_ = false;
  vcommon::zulxml* trace_ = nullptr;
  _xmlNode* trace_select_ = nullptr;
  _xmlNode* trace_par_ = nullptr;
  int trace_count_ = 0;
  char value_[1024] = {0};
  bool borrowed_ = false;
  int column_count_ = -1;
  std::string open_dsn_;
  bool throw_ = true;
  int connection_ = 0;
  int row_count_ = -1;
  std::vector<int> column_types_;
  std::vector<int> column_figures_;
  char sql_[2048] = {0};
  std::vector<std::string> column_names_;
  std::vector<std::string> tables_;
  int data_length_ = 0;
  char error_[1024] = {0};
  const char* last_call_ = "";
};

// ---- Passport keys and commands ------------------------------------------------------------

// One key of an object's passport: the key's prefix chooses the record ("SPS." or none -1,
// "ADSU." -2, "STANC." -3, "MODEM." -4, "USER." -5, "DIM." -6, "VPLC." -7, "RMATR." -8,
// "ALARM." -9; GetSPS, 4,096 bytes), the rest is the key. The value is converted by `type`: 'C'
// its first character (char), 'D' a double, 'F' a float, 'I' an unsigned 32-bit decimal
// (uint32_t), 'S' the text (at most `size` bytes with its NUL). 0, or -2 no record (or one of
// at most one character), -3 no such key, -4 another type letter.
int GetSPS_key(uint32_t oid, const char* key, char type, void* out, size_t size = 512);
// The same on a record given by the caller (values up to 511 characters); -3 also for a NULL
// record.
int GetKey(const char* record, const char* key, char type, void* out, size_t size = 512);
// Replaces every ' by " and every % by # in place: the number of replacements (0 for NULL).
int ChkStr(char* text);
// Formats a command (at most 1,023 characters; a longer one is refused) and hands it to the
// core's main thread with `code` (Send2MainThread): its result, 0 when refused.
int ExecuteStr(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vapp
