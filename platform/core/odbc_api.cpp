// The ODBC_* operations of volmora.h over the connection records of odbc_handles.h.
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "common/keyval.h"
#include "common/thread_log.h"
#include "platform/core/archive.h"
#include "platform/core/ascii_case.h"
#include "platform/core/odbc_handles.h"
#include "platform/core/odbc_sources.h"
#include "platform/core/settings.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"

namespace core::odbc {
namespace {

// Keeps open database connections under integer handles and runs statements, fetches, column
// reads, error look-ups and id allocation on them. ODBC_Open connects a record, brings its schema
// up to date and enters it in g_handles; later calls find it through LockConnection, which holds
// the record's own mutex for the length of the call. Calls on one handle thus run one after
// another, while g_table_mu is held just for short look-ups in the handle and error tables. A
// caller executes, fetches a row, then reads its columns. Failed opens have no record, so their
// texts are kept apart under negative codes.
std::mutex g_table_mu;
std::unordered_map<int, std::shared_ptr<CoreConnection>> g_handles;
int g_next_handle = 1;
// Texts of recent failed opens by their (negative) codes.
std::map<int, std::string> g_open_errors;
int g_next_code = -1;
constexpr size_t kKeptOpenErrors = 64;

std::mutex g_schema_mu;
std::set<std::string> g_schema_done;  // data sources (name and string) made current

// Handles run from 1 to INT_MAX - 1 and then start again at 1, so 0 stays free to mean a failed
// open and negative numbers stay free for error codes. After a wrap a number may still belong to a
// long-lived connection; emplace then inserts nothing and the loop tries the next number.
int NewHandle(std::shared_ptr<CoreConnection> record) {
  std::lock_guard lock(g_table_mu);
  for (;;) {
    int h = g_next_handle;
    g_next_handle = g_next_handle >= INT_MAX - 1 ? 1 : g_next_handle + 1;
    if (g_handles.emplace(h, record).second) return h;
  }
}

int NewOpenErrorCode(std::string text) {
  std::lock_guard lock(g_table_mu);
  int code = g_next_code;
  // Turning back to -1 before INT_MIN keeps the subtraction from overflowing and the codes
  // negative, which is how ODBC_GetError tells them from handles.
  g_next_code = g_next_code <= INT_MIN + 1 ? -1 : g_next_code - 1;
  g_open_errors[code] = std::move(text);
  while (g_open_errors.size() > kKeptOpenErrors) {
    // Drop the oldest: the code nearest to the next one handed out, going round.
    auto it = g_open_errors.upper_bound(code);
    if (it == g_open_errors.end()) it = g_open_errors.begin();
    g_open_errors.erase(it);
  }
  return code;
}

// The archive command "DELETE=<oid> FROM=<mark> TO=<mark>": the object's values in [from, to].
bool ArchiveDelete(CoreConnection& c, std::string_view command) {
  std::string text(command.substr(0, 256));
  keyval items[8];
  int n = Syntax(text.data(), items);
  const char* oid = n > 0 ? GetPar(items, "DELETE") : nullptr;
  const char* from = n > 0 ? GetPar(items, "FROM") : nullptr;
  const char* to = n > 0 ? GetPar(items, "TO") : nullptr;
  // Accepts a whole decimal number within [lo, hi]. A missing or empty value, trailing characters
  // ("12x") and overflow are refused; errno is cleared first because strtoll sets it on overflow
  // but does not reset it on success.
  auto number = [](const char* s, int64_t lo, int64_t hi, int64_t* out) {
    if (s == nullptr || *s == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
  };
  int64_t id = 0, t0 = 0, t1 = 0;
  // The copy above was cut at 256 characters, so a longer command is refused here rather than run
  // with a shortened mark. The id may be written signed or unsigned: -1 and 4294967295 both become
  // the pattern 0xFFFFFFFF in the cast below.
  if (command.size() > 256 || !number(oid, INT32_MIN, UINT32_MAX, &id) || !number(from, 0, UINT32_MAX, &t0) ||
      !number(to, 0, UINT32_MAX, &t1)) {
    c.conn.SetError("bad archive command '" + std::string(command.substr(0, 80)) +
                    "' (DELETE=<object id> FROM=<mark> TO=<mark>)");
    return false;
  }
  // Object ids are 32-bit patterns (kind bits on top).
  int64_t deleted = 0;
  return core::archive::DeleteValues(c.conn, *c.main, static_cast<uint32_t>(id), t0, t1, &deleted);
}

// Identifiers that the core puts into SQL text (table and column names of ODBC_NewId).
bool IsIdentifier(const char* s) {
  // Names cannot be bound as SQL parameters, so NextId joins them into its text and depends on
  // this check. The first character may not be a digit; the whole name is limited to 64 ASCII
  // letters, digits and underscores.
  if (s == nullptr || !((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z') || *s == '_')) return false;
  size_t n = 0;
  for (; s[n]; ++n) {
    char c = s[n];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return n <= 64;
}

// On entry *cell is the buffer size, on success it becomes the column's type, and the return value
// is the column's size. The name is cut to fit with its terminator: with *cell = 5, "ModId"
// arrives as "ModI". Without a buffer the type and size are still delivered.
short DescribeColumn(CoreConnection& c, int n, int* cell, void* buffer) {
  Statement& st = *c.main;
  if (n > st.ColumnCount()) {
    c.conn.SetError("GetData: invalid column number " + std::to_string(n));
    return -1;
  }
  const ColumnInfo& col = st.Column(n);
  if (buffer != nullptr && *cell > 0) {
    size_t len = std::min(col.name.size(), static_cast<size_t>(*cell - 1));
    std::memcpy(buffer, col.name.data(), len);
    static_cast<char*>(buffer)[len] = '\0';
  }
  *cell = col.type;
  return static_cast<short>(col.size);
}

short TableData(CoreConnection& c, int column, int* cell, void* buffer) {
  // Asking for the count reads the table list afresh. The name requests that follow use that same
  // list, so their numbering stays stable until the count is asked for again.
  if (column == -200) {
    if (!c.conn.Tables(&c.tables)) return -1;
    auto count = static_cast<int32_t>(c.tables.size());
    if (buffer != nullptr && *cell >= 4) std::memcpy(buffer, &count, 4);
    // The return type is a short, so a larger count is capped here; the full number is in the
    // 4-byte buffer.
    return static_cast<short>(std::min<int32_t>(count, SHRT_MAX));
  }
  // Column -201 gives i = 1, the first table, and -202 the second.
  size_t i = static_cast<size_t>(-200 - column);
  if (c.tables.empty() && !c.conn.Tables(&c.tables)) return -1;
  if (i < 1 || i > c.tables.size()) {
    c.conn.SetError("GetData: no table " + std::to_string(i));
    return -1;
  }
  const std::string& name = c.tables[i - 1];
  if (buffer == nullptr || *cell <= 0) {
    c.conn.SetError("GetData: no buffer for the table name");
    return -1;
  }
  size_t len = std::min(name.size(), static_cast<size_t>(*cell - 1));
  std::memcpy(buffer, name.data(), len);
  static_cast<char*>(buffer)[len] = '\0';
  *cell = static_cast<int>(len);
  return 0;
}

}  // namespace

LockedConnection LockConnection(int handle) {
  LockedConnection l;
  {
    std::lock_guard lock(g_table_mu);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) return l;
    // Sharing ownership keeps the record and its mutex alive after the table lock is released,
    // even if ODBC_Close removes the handle meanwhile. Waiting for the record's mutex outside the
    // table lock keeps a long statement on one connection from blocking look-ups of the others.
    l.record = it->second;
  }
  l.lock = std::unique_lock(l.record->mu);
  if (l.record->closed) {  // closed while we waited
    // Unlock before letting go of the record: this may be its last owner, and a mutex must not be
    // destroyed while locked.
    l.lock.unlock();
    l.record.reset();
  }
  return l;
}

std::string InvalidHandleText(int handle) { return "invalid handle " + std::to_string(handle) + " (not open)"; }

void LogFailure(const char* call, std::string_view sql, const std::string& error) {
  // A string_view need not end in a zero byte, so the text is copied into a string before it goes
  // to the %s format.
  ThreadLog("%s: %s [%.200s]", call, error.c_str(), std::string(sql.substr(0, 200)).c_str());
}

bool OpenSource(std::string_view dsn, Connection* conn, DataSource* source, std::string* error) {
  SourceAddress address;
  std::string cs;
  if (!ParseSourceName(dsn, &address, error) || !ConnectionString(address, &cs, error)) return false;
  if (!core::StoredSetting(ConnectionSetting(address))) {
    vos::MakeFolders(core::DataPath());  // the embedded database's folder
  }
  if (!conn->Connect(cs)) {
    *error = std::string(DataSourceName(address.source)) + ": " + conn->Error();
    return false;
  }
  *source = address.source;
  // The connection string is part of the key, so a source pointed at another database in the same
  // process gets its schema checked again.
  std::string done_key = std::string(DataSourceName(address.source)) + "\n" + cs;
  {
    std::lock_guard lock(g_schema_mu);
    if (g_schema_done.count(done_key)) return true;
  }
  if (!EnsureSchema(*conn, address.source)) {
    *error = std::string(DataSourceName(address.source)) + ": " + conn->Error();
    // The error text was taken first, so disconnecting cannot affect it. The key is not entered on
    // failure, and the next open therefore tries the schema again.
    conn->Disconnect();
    return false;
  }
  std::lock_guard lock(g_schema_mu);
  g_schema_done.insert(done_key);
  return true;
}

// Hands out the next id in one transaction: the counter row is created if absent and raised by
// one, then compared with the largest id in the table. With LastId 4 and a table maximum of 9, the
// counter becomes 5, the id is max(5, 10) = 10, and 10 is stored back so that the next call starts
// from 11. *out stays 0 on failure.
bool NextId(Connection& conn, const char* table, const char* column, int* out) {
  *out = 0;
  if (!IsIdentifier(table) || !IsIdentifier(column)) {
    conn.SetError("NewId: bad table or column name");
    return false;
  }
  // The canonical spelling, where there is one, keys the counter row, so spellings that map to the
  // same name share one counter.
  const char* tbl = CanonicalName(table) ? CanonicalName(table) : table;
  const char* col = CanonicalName(column) ? CanonicalName(column) : column;
  Param key[] = {Param::Text(tbl), Param::Text(col)};
  // The first statements write, so that concurrent callers queue up on the row (PostgreSQL)
  // or the database (SQLite) instead of reading the same last id.
  bool ok = conn.Begin() &&
            conn.Run("INSERT INTO TB_Ids(TblName, ColName, LastId) VALUES(?, ?, 0) "
                     "ON CONFLICT (TblName, ColName) DO NOTHING", key) &&
            conn.Run("UPDATE TB_Ids SET LastId=LastId+1 WHERE TblName=? AND ColName=?", key);
  int64_t last = 0, in_table = 0;
  if (ok) {
    Statement st(conn);
    ok = st.QueryInt("SELECT LastId FROM TB_Ids WHERE TblName=? AND ColName=?", key, 0, &last) &&
         st.QueryInt(std::string("SELECT max(") + col + ") FROM " + tbl, {}, 0, &in_table);
  }
  // Above every id handed out and every id in the table (rows written with ids of their own).
  int64_t id = std::max(last, in_table + 1);
  if (ok && id > core::archive::kRowIdMask) {
    conn.SetError(std::string("NewId: the ids of ") + tbl + "." + col + " are used up");
    ok = false;
  }
  // Needed when the table was ahead of the counter; otherwise the first UPDATE has already stored
  // this id.
  if (ok && id != last) {
    Param p[] = {Param::Int(id), Param::Text(tbl), Param::Text(col)};
    ok = conn.Run("UPDATE TB_Ids SET LastId=? WHERE TblName=? AND ColName=?", p);
  }
  if (!ok) {
    // The text is saved and set again because the rollback is itself a call on this connection and
    // could replace the error that matters. Begin may be what failed, hence the check for an open
    // transaction.
    std::string error = conn.Error();
    if (conn.InTransaction()) conn.Rollback();
    conn.SetError(error);
    return false;
  }
  if (!conn.Commit()) return false;
  *out = static_cast<int>(id);
  return true;
}

}  // namespace core::odbc

using namespace core::odbc;

// Returns a positive handle with *code = 0, or 0 with a negative code that ODBC_GetError turns
// into text. The statement is created after the connection succeeds, and the record enters the
// table last, so no other thread can see it half built.
int ODBC_Open(const char* dsn, int* code) {
  int dummy = 0;
  if (code == nullptr) code = &dummy;
  *code = 0;
  auto record = std::make_shared<CoreConnection>();
  std::string error;
  if (dsn == nullptr) {
    error = "no data source name";
  } else if (OpenSource(dsn, &record->conn, &record->source, &error)) {
    record->main = std::make_unique<Statement>(record->conn);
    return NewHandle(std::move(record));
  }
  ThreadLog("ODBC_Open(%.80s): %s", dsn ? dsn : "(null)", error.c_str());
  *code = NewOpenErrorCode(std::move(error));
  return 0;
}

int ODBC_Close(int handle) {
  std::shared_ptr<CoreConnection> record;
  {
    std::lock_guard lock(g_table_mu);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) return 0;
    // Taking the entry out first makes new look-ups fail at once and a second close return 0. The
    // record's mutex is then awaited, so a call already running finishes before the disconnect.
    record = std::move(it->second);
    g_handles.erase(it);
  }
  std::lock_guard lock(record->mu);
  // ---- Archive: values still queued are written before the connection goes.
  int written = 0;
  if (!record->trend_queue.empty() && !core::archive::FlushQueue(*record, &written)) {
    ThreadLog("ODBC_Close(%d): %zu archive values lost: %s", handle, record->trend_queue.size(),
              record->conn.Error().c_str());
  }
  // ----
  record->closed = true;
  // The statement was built on this connection, so it goes before the disconnect.
  record->main.reset();
  record->conn.Disconnect();
  return 1;
}

// Positive numbers are read as handles, negative ones as codes from a failed ODBC_Open. The return
// value is the full text length even when the copy is cut: a 25-character text with size 10 copies
// 9 characters and a terminator and returns 25. An unknown number returns -1 but still fills the
// buffer with an explanation.
int ODBC_GetError(int handle, int size, char* buffer) {
  std::string text;
  int result = 0;
  if (handle == 0) {
    text = core::archive::DefaultError();  // the core's own connection; "NO ERROR" after an open
  } else if (handle < 0) {
    std::lock_guard lock(g_table_mu);
    auto it = g_open_errors.find(handle);
    if (it != g_open_errors.end()) {
      text = it->second;
    } else {
      text = "unknown error code " + std::to_string(handle);
      result = -1;
    }
  } else if (auto c = LockConnection(handle)) {
    text = c->conn.Error();
  } else {
    text = InvalidHandleText(handle);
    result = -1;
  }
  if (buffer != nullptr && size > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return result < 0 ? result : static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
}

int ODBC_Execute(int handle, const char* sql) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  // The previous result and read state are dropped before the arguments are checked, so even a
  // refused call ends the earlier statement.
  c->length_asked = 0;
  c->pump = PumpBuffer{};
  c->main->Reset();
  if (sql == nullptr) {
    c->conn.SetError("Execute: no SQL text");
    return 0;
  }
  std::string_view text(sql);
  // For text that is all blanks find_first_not_of gives npos; the min turns that into an empty
  // view, where substr would otherwise throw.
  std::string_view trimmed = text.substr(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  bool ok = core::StartsWithNoCase(trimmed, "DELETE=") ? ArchiveDelete(*c.record, trimmed) : c->main->Execute(text);
  if (!ok) LogFailure("ODBC_Execute", text, c->conn.Error());
  return ok ? 1 : 0;
}

int ODBC_ExecuteBound(int handle, const char* sql, const Param* params, int count) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  c->length_asked = 0;
  c->pump = PumpBuffer{};
  c->main->Reset();
  // A negative count must be refused before the cast to size_t, which would make it huge. Null
  // params are accepted with a count of 0.
  if (sql == nullptr || count < 0 || (count > 0 && params == nullptr)) {
    c->conn.SetError("ExecuteBound: no SQL text or parameters");
    return 0;
  }
  bool ok = c->main->Execute(sql, std::span<const Param>(params, static_cast<size_t>(count)));
  if (!ok) LogFailure("ODBC_ExecuteBound", sql, c->conn.Error());
  return ok ? 1 : 0;
}

short ODBC_Fetch(int handle) {
  auto c = LockConnection(handle);
  if (!c) return -1;
  // A length asked for belongs to the row just left, so it must not affect reads of the next one.
  c->length_asked = 0;
  int r = c->main->Fetch();
  if (r < 0) LogFailure("ODBC_Fetch", "", c->conn.Error());
  return static_cast<short>(r);
}

// The column number selects the request: positive reads a value, 0 gives the column count, -100
// the row count, other numbers from -1 to -199 describe a column, and -200 downwards lists tables.
// The table list is served before the Executed test because it needs no statement.
short ODBC_GetData(int handle, int column, int* cell, void* buffer) {
  auto c = LockConnection(handle);
  if (!c) return -1;
  if (cell == nullptr) {
    c->conn.SetError("GetData: no length cell");
    return -1;
  }
  Statement& st = *c->main;
  if (column <= -200) return TableData(*c.record, column, cell, buffer);
  if (!st.Executed()) {
    c->conn.SetError("GetData: no statement executed");
    return -1;
  }
  if (column == 0) {
    int32_t n = st.ColumnCount();
    if (buffer != nullptr && *cell >= 4) std::memcpy(buffer, &n, 4);
    return static_cast<short>(n);
  }
  if (column == -100) {
    int64_t rows = st.RowCount();
    auto n = static_cast<int32_t>(rows > INT32_MAX ? INT32_MAX : rows);
    if (buffer == nullptr || *cell < 4) {
      c->conn.SetError("GetData: the row count needs a 4-byte buffer");
      return -1;
    }
    std::memcpy(buffer, &n, 4);
    return 0;
  }
  if (column < 0) return DescribeColumn(*c.record, -column, cell, buffer);
  CellValue value;
  if (!st.Value(column, &value)) return -1;
  // A call without a buffer asks for the text length and remembers the column. Asking for column 3
  // and then reading column 3 passes true to CopyValue; reading column 4 instead passes false.
  if (buffer == nullptr) {
    *cell = static_cast<int>(std::min<size_t>(TextLength(value), INT_MAX));
    c->length_asked = column;
    return 0;
  }
  ReadRequest request{st.Column(column).type, *cell, c->length_asked == column};
  if (request.as_text) c->length_asked = 0;
  std::string error;
  if (CopyValue(value, request, buffer, cell, &error) != 0) {
    c->conn.SetError("GetData(" + std::to_string(column) + ", '" + st.Column(column).name + "'): " + error);
    return -1;
  }
  return 0;
}

int ODBC_Flush(int handle) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  // Statements commit one by one (autocommit): nothing waits unless a transaction is open.
  if (c->conn.InTransaction() && !c->conn.Commit()) return 0;
  return 1;
}

int ODBC_NewId(int handle, const char* table, const char* column) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  int id = 0;
  // NextId leaves id at 0 when it fails, so the caller gets 0 and can fetch the reason with
  // ODBC_GetError.
  if (!NextId(c->conn, table, column, &id)) LogFailure("ODBC_NewId", table ? table : "", c->conn.Error());
  return id;
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s', and empty text
// becomes ''. Copying stops at a zero byte, since ODBC_Execute takes SQL as a C string, which
// would end there before the closing quote.
std::string SqlQuote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\0') break;
    if (ch == '\'') out.push_back('\'');
    out.push_back(ch);
  }
  out.push_back('\'');
  return out;
}
