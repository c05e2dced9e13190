// The database class `volmora`: one open data source of the core's ODBC layer, the last SQL text,
// the description of the result's columns, typed getters for the current row, archive queries,
// current and nearest values, long data through files or `mem` buffers, and a trace that records
// every archive value read into an XML data document. The free functions of the module read keys
// of passports and hand commands to the core's main thread.
//
// Every failure is thrown as DbError with the text kept in the object (ErrorText) and the
// failure's code (ErrorCode); the results the calls return are never errors. A Transaction groups
// statements on the object's connection. An object belongs to one thread.
//
// Column types are the core's (ODBC_GetData): 1 CHAR, 4 every integer, 8 every floating or
// decimal number, 9 date, 10 time, 11 time stamp, 12 VARCHAR, -1 long text, -4 binary (-8 and -9
// read as 1 and 12); any other type is refused.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "appbase/error/app_error.h"
#include "common/memory/mem.h"
#include "platform/core/volmora.h"

struct _xmlNode;

namespace vcommon {
class zulxml;
}

namespace vapp {

// The exception of the database class and of the data components over it: the engine's text of
// the failure (or the class's own text) and its code (see Error).
class DbError : public Error {
 public:
  using Error::Error;
};

// One archive value of a bulk read (volmora::ReadTrendRows).
struct TrendRow {
  uint32_t oid = 0;
  uint32_t time = 0;
  double value = 0;  // a quiet NaN for a row without a value
  int32_t attribute = 0;
  uint32_t entered = 0;  // the mark of the value's writing
};

// A bulk read of archive rows, page by page: the parameters, the interval [from, to), and where
// the next page begins (ReadTrendRows moves it on; a new cursor begins at the first parameter's
// `from`). Rows come parameter by parameter in the order of `oids`, each oldest first.
struct TrendCursor {
  std::vector<uint32_t> oids;
  uint32_t from = 0;
  uint32_t to = 0;
  size_t index = 0;   // the parameter the next page begins with
  uint32_t next = 0;  // the first mark of it still to read (0: from)
  bool Done() const { return index >= oids.size(); }
};

// A value for a '?' marker of volmora::Execute: integers and bool as integers, float and double
// as doubles, C strings, std::string and std::string_view as text (a NULL C string as NULL), a
// Param as it is. The text is read during the statement's call only.
template <std::integral Integer>
vcore::odbc::Param SqlValue(Integer value) {
  return vcore::odbc::Param::Int(static_cast<int64_t>(value));
}
template <std::floating_point Floating>
vcore::odbc::Param SqlValue(Floating value) {
  return vcore::odbc::Param::Double(static_cast<double>(value));
}
inline vcore::odbc::Param SqlValue(const char* text) {
  return text != nullptr ? vcore::odbc::Param::Text(text) : vcore::odbc::Param::Null();
}
inline vcore::odbc::Param SqlValue(std::string_view text) { return vcore::odbc::Param::Text(text); }
inline vcore::odbc::Param SqlValue(const vcore::odbc::Param& value) { return value; }

class Transaction;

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
  // server stays open. 1.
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
  // Runs the SQL text as it is, nothing formatted into it ('%' is a character like any other;
  // at most SqlLimit() characters, 2,047 unless set; a longer one is refused, never cut); also
  // the core's archive command "DELETE=", which leaves no result columns. 1.
  int Execute(const char* sql);
  // Runs the SQL text with its '?' markers bound to `values` in order (see SqlValue), as
  // ExecuteBound does: db.Execute("SELECT Name FROM TB_Objects WHERE ObjId=?", oid). A value
  // never becomes part of the text; only table and column names chosen in code may be composed
  // into it.
  template <class... Values>
    requires(sizeof...(Values) > 0)
  int Execute(const char* sql, const Values&... values) {
    const vcore::odbc::Param params[] = {SqlValue(values)...};
    return ExecuteBound(sql, params, static_cast<int>(sizeof...(Values)));
  }
  // Runs the SQL text (at most SqlLimit() characters) with its '?' markers bound to `params` in
  // order: values from outside never become part of the statement. 1.
  int ExecuteBound(const char* sql, const vcore::odbc::Param* params, int count);
  // The longest SQL text Execute and ExecuteBound take (2,047 characters after construction).
  void SetSqlLimit(size_t characters) { sql_limit_ = characters; }
  size_t SqlLimit() const { return sql_limit_; }
  // The next row: 0 a row was read, 100 no more rows. Thrown when closed, when nothing was
  // executed (code -1) or on the core's error (its code).
  int Fetch();
  // The number of result columns, read once per result.
  int ColNumbers();
  // Whether the columns of the current result have been read (by ColNumbers or Execute).
  bool Described() const { return column_count_ >= 0; }
  // The 1-based number of the column of that name (ASCII case ignored); thrown (code 100) if none.
  int Name2Num(const char* name);
  // The same without an error: 0 when there is no such column.
  int FindColumn(const char* name);
  // Checks that `column` is a column of the result: true, or thrown with "GetData(n): invalid
  // column number".
  bool HasColumn(int column);
  // The value of a column of the current row, converted by its type; thrown when it cannot be
  // read. GetString's text (at most 511 bytes) lives until the next read.
  int GetInt(int column);
  int GetInt(const char* name);
  double GetDouble(int column);
  const char* GetString(int column);
  const char* GetString(const char* name);
  // GetString with integers in upper-case hexadecimal.
  const char* GetString16(int column);
  // The first byte of a text or integer, a number converted; thrown for other types.
  char GetChar(int column);
  // The whole value of a column of the current row as text into `text`, however long (numbers as
  // the core writes them, bytes as they are, NULL ""); thrown when it cannot be read.
  void GetText(int column, std::string* text);
  // One value of the current row as the core converts it into `size` bytes of `buffer`
  // (ODBC_GetData: 2, 4 and 8 an integer or a double, other sizes text; a null buffer asks the
  // length), DataLength() then gives the value's length. Thrown when the object is closed, no row
  // is fetched, there is no such column or the core fails.
  void ReadCell(int column, void* buffer, int size);
  // Long data of the query's first row into a file or a `mem`: 1.
  int GetFile(const char* sql, const char* file);
  int GetFile(const char* sql, vcommon::mem* target);
  // The same with the query's '?' markers bound to `values` in order (see SqlValue):
  // db.GetFile("SELECT Notes FROM TB_Devices WHERE DevId=?", file, dev).
  template <class... Values>
    requires(sizeof...(Values) > 0)
  int GetFile(const char* sql, vcommon::FileOrMem target, const Values&... values) {
    const vcore::odbc::Param params[] = {SqlValue(values)...};
    return GetFileBound(sql, target, params, static_cast<int>(sizeof...(Values)));
  }
  int GetFileBound(const char* sql, vcommon::FileOrMem target, const vcore::odbc::Param* params, int count);
  // Long data from a file or a `mem` into the statement's one parameter "?": 1.
  int PutFile(const char* sql, const char* file);
  int PutFile(const char* sql, const vcommon::mem* source);

  // ---- Archive and current values (see the ODBC_* calls of the core) ------------------------
  // Opens the archive values of [from, to) as the result: column 1 time, 2 value, 3 attribute
  // word, 4 time of writing; `flags` not 0 keeps only values written since that mark. 1.
  int Trend(uint32_t oid, uint32_t from, uint32_t to, uint32_t flags);
  // The core's aggregate (afunc); with a trace the interval's values are traced too. 1 a value,
  // 0 none; a negative result of the core is thrown with that code.
  int Aggregate(uint32_t oid, uint32_t from, uint32_t to, int function, uint32_t* time, double* value);
  // The values nearest to `time` within `flags` seconds (0: any): 1.
  int Nearest2(uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2, uint32_t* t3,
               double* v3, uint32_t flags);
  int Nearest(uint32_t oid, uint32_t time, uint32_t* t1, double* v1, uint32_t* t2, double* v2, uint32_t flags);
  // The next page of a bulk read of archive rows into `rows` (replaced): at most `limit` rows (at
  // least 1), read through the core's archive read in blocks of up to 4,096 rows, so that a year
  // of values costs a few calls; the cursor then points after the last row given. Not traced;
  // the object's result is used up. The number of rows; 0 once the cursor is done. Failures are
  // thrown with code -1 or the core's.
  int ReadTrendRows(TrendCursor& cursor, size_t limit, std::vector<TrendRow>* rows);
  // The core's results, without error handling.
  int GetCurrent(uint32_t oid, qdata* record, uint32_t* time, double* value);
  int OrderData(int* count, int max, qdata* records);
  // Queues one archive value: 1; thrown with the core's error text.
  int Add2Trend(uint32_t oid, uint32_t time, double value, const char* flags);
  int Add2Trend(uint32_t oid, uint32_t time, double value, int32_t flags);
  // Writes the queued values / commits: the core's result; thrown when closed. Inside a
  // Transaction of this object neither commits: FlushTrend writes into the transaction and Flush
  // leaves the commit to it (1); its Commit or Rollback decides about everything.
  int FlushTrend();
  int Flush();
  // The core's results, without error handling: the archive command "DELETE=", the next free
  // id, an archive operation, the text of an attribute word.
  int Delete(uint32_t oid, uint32_t from, uint32_t to);
  int GetNewId(const char* table, const char* column);
  int ProcDB(uint32_t oid, uint32_t from, uint32_t to, int operation);
  int GetFlags(int32_t flags, char* text);

  // ---- State ---------------------------------------------------------------------------------
  int Connection() const { return connection_; }
  // Whether a Transaction of this object is open on its connection.
  bool InTransaction() const;
  bool Executed() const { return executed_; }
  bool Fetched() const { return fetched_; }
  const char* Server() const { return server_.c_str(); }
  const char* OpenDsn() const { return open_dsn_.c_str(); }
  const char* Sql() const { return sql_.c_str(); }
  const char* ErrorText() const { return error_; }
  // The code of the last failure: the core's code where it gave one (the negative code of a
  // failed open), else the failing call's result.
  int ErrorCode() const { return error_code_; }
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
  // The data source's table names (at most 256), read once per connection when first asked.
  const std::vector<std::string>& Tables();
  // The trace document and the number of values added to it (nullptr and 0 without a trace).
  vcommon::zulxml* TraceDocument() const { return trace_; }
  int TraceCount() const { return trace_count_; }

 private:
  // The error rule: the text is in the error field; throw it with `code`.
  [[noreturn]] void Fail(int code);
  [[noreturn]] void FailF(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Throws the core's text of its last error on the handle `source` with `code`, or of the
  // negative code of a failed open (which is then the failure's code).
  [[noreturn]] void FailCore(int code, int source);
  void Call(const char* name) { last_call_ = name; }
  // Runs `sql` (bound when `bound`), the statement's state made new; sql_ keeps the text.
  int Run(const char* sql, const vcore::odbc::Param* params, int count, bool bound);
  // The state of a new statement: no result, no row, no traced parameter.
  void NewStatement();
  // Throws unless a value of the column can be read now; the error texts name `member`, the
  // reading member the caller called ("GetDouble(): Rezult not fetched").
  void CanRead(int column, const char* member);
  void ReadRaw(int column, void* buffer, int size);
  void GetData(int column, const char* member);
  void SaveTrace();
  void TraceRow();
  void TraceParameter(uint32_t oid);
  int LongData(const char* sql, vcommon::FileOrMem target, bool put, const vcore::odbc::Param* params = nullptr,
               int count = 0);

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
  int connection_ = 0;
  int row_count_ = -1;
  std::vector<int> column_types_;
  std::vector<int> column_figures_;
  std::string sql_;
  size_t sql_limit_ = 2047;
  std::vector<std::string> column_names_;
  std::vector<std::string> tables_;
  bool tables_read_ = false;
  int data_length_ = 0;
  char error_[1024] = {0};
  int error_code_ = 0;
  const char* last_call_ = "";
  friend class Transaction;
  const Transaction* transaction_ = nullptr;  // the last one begun on this object
};

// One transaction on the open connection of a database object: begun on construction, made
// permanent by Commit, rolled back when it leaves scope uncommitted (an early return or an
// exception). Statements of the object (and of the core on its connection) between the two wait
// for the end, and so do the values of the object's FlushTrend and Flush. Begin and Commit throw
// DbError with the engine's text: when the connection is closed, a transaction is open on it
// already, or the engine refuses the commit (the writes are then rolled back). The object must
// outlive the transaction.
class Transaction {
 public:
  explicit Transaction(volmora& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();
  // Undoes the writes now (the end of scope would); nothing when already committed or undone.
  void Rollback();
  bool Open() const { return open_; }
  int Connection() const { return connection_; }

 private:
  [[noreturn]] void Throw(const char* what);

  volmora& db_;
  int connection_;
  bool open_ = false;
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
