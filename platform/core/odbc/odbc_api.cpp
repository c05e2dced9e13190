// The ODBC_* operations of volmora.h over the connection records of odbc_handles.h.
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "common/base/keyval.h"
#include "common/base/thread_log.h"
#include "platform/core/archive/archive.h"
#include "platform/core/archive/current_notice.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/db/statement_limits.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vcore::odbc {
namespace {

// The archive command "DELETE=<oid> FROM=<mark> TO=<mark>": the object's values in [from, to].
bool ArchiveDelete(CoreConnection& c, std::string_view command) {
  // Syntax works on a writable text, and command is a view of the caller's SQL, so a copy is made.
  // A command longer than 256 characters is cut here and refused below.
  std::string text(command.substr(0, 256));
  keyval items[8];
  int n = Syntax(text.data(), items);
  const char* oid = n > 0 ? GetPar(items, "DELETE") : nullptr;
  const char* from = n > 0 ? GetPar(items, "FROM") : nullptr;
  const char* to = n > 0 ? GetPar(items, "TO") : nullptr;
  // Takes a decimal number only if it fills the whole text: "12x" stops at 'x' and is refused, as
  // is a missing or empty value. errno is cleared first because strtoll sets it on overflow but
  // does not reset it on success.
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
  // The id may be written signed or unsigned, hence the range from INT32_MIN to UINT32_MAX. The
  // cast below brings both to the same pattern: -2147483647 and 2147483649 both become 0x80000001.
  if (command.size() > 256 || !number(oid, INT32_MIN, UINT32_MAX, &id) || !number(from, 0, UINT32_MAX, &t0) ||
      !number(to, 0, UINT32_MAX, &t1)) {
    c.conn.SetError("bad archive command '" + std::string(command.substr(0, 80)) +
                    "' (DELETE=<object id> FROM=<mark> TO=<mark>)");
    return false;
  }
  // Object ids are 32-bit patterns (kind bits on top).
  int64_t deleted = 0;
  // The number of deleted values is not passed on; the caller learns only whether the command
  // worked.
  return vcore::archive::DeleteValues(c.conn, *c.main, static_cast<uint32_t>(id), t0, t1, &deleted);
}

// n is the positive column number; GetData turns -3 into 3. The cell holds the buffer size on the
// way in and the column type on the way out, and the declared size is the return value.
short DescribeColumn(CoreConnection& c, int n, int* cell, void* buffer) {
  Statement& st = *c.main;
  if (n > st.ColumnCount()) {
    c.conn.SetError("GetData: invalid column number " + std::to_string(n));
    return -1;
  }
  const ColumnInfo& col = st.Column(n);
  // Has to come before the cell is overwritten with the type, since it still holds the buffer size
  // here. A buffer of 8 takes at most 7 characters and the terminator.
  if (buffer != nullptr && *cell > 0) {
    size_t len = std::min(col.name.size(), static_cast<size_t>(*cell - 1));
    std::memcpy(buffer, col.name.data(), len);
    static_cast<char*>(buffer)[len] = '\0';
  }
  *cell = col.type;
  return static_cast<short>(col.size);
}

// Column -200 asks for the number of tables and reads the list anew; -201 is the first name, -202
// the second. The names come from the list kept in the record, so they match the count given
// before.
short TableData(CoreConnection& c, int column, int* cell, void* buffer) {
  if (column == -200) {
    if (!c.conn.Tables(&c.tables)) return -1;
    auto count = static_cast<int32_t>(c.tables.size());
    // The buffer gets the full count as 32 bits, while the return value is a short and stops at
    // 32767.
    if (buffer != nullptr && *cell >= 4) std::memcpy(buffer, &count, 4);
    return static_cast<short>(std::min<int32_t>(count, SHRT_MAX));
  }
  // For -201 this gives 1, which reads tables[0] below.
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
  // A name too long for the buffer is cut; the cell then holds the number of characters copied,
  // without the terminator.
  size_t len = std::min(name.size(), static_cast<size_t>(*cell - 1));
  std::memcpy(buffer, name.data(), len);
  static_cast<char*>(buffer)[len] = '\0';
  *cell = static_cast<int>(len);
  return 0;
}

}  // namespace

}  // namespace vcore::odbc

using namespace vcore::odbc;

int ODBC_Open(const char* dsn, int* code) { return OpenHandle(dsn, code); }

int ODBC_Close(int handle) {
  std::shared_ptr<CoreConnection> record = TakeHandle(handle);
  if (record == nullptr) return 0;
  // Declared after record, so it is released first: the mutex lives inside the record, which may
  // go away with the last pointer to it.
  std::lock_guard lock(record->mu);
  // Values still queued for the archive are written before the connection goes.
  int written = 0;
  // A failed flush does not stop the close. The loss is logged here, while the queue and the error
  // text still exist, and the function returns 1 all the same.
  if (!record->trend_queue.empty() && !vcore::archive::FlushQueue(*record, &written)) {
    ThreadLog("ODBC_Close(%d): %zu archive values lost: %s", handle, record->trend_queue.size(),
              record->conn.Error().c_str());
  }
  CloseRecord(*record);
  return 1;
}

// The handle selects the source: 0 the core's own connection, a negative value the code of a
// failed open, a positive one a live connection. The result is the full length even if the copy
// was cut: 50 characters into a buffer of 10 copy 9 and return 50. With a null buffer it just asks
// for the length. For an unknown handle or code the result is -1, but the explaining text is still
// copied.
int ODBC_GetError(int handle, int size, char* buffer) {
  std::string text;
  int result = 0;
  if (handle == 0) {
    text = vcore::archive::DefaultError();  // the core's own connection; "NO ERROR" after an open
  } else if (handle < 0) {
    if (!OpenErrorText(handle, &text)) {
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
  // State of the previous statement is dropped before the new text is even looked at, so its rows
  // are gone also when the call then fails.
  c->length_asked = 0;
  c->pump = PumpBuffer{};
  c->main->Reset();
  if (sql == nullptr) {
    c->conn.SetError("Execute: no SQL text");
    return 0;
  }
  std::string_view text(sql);
  // For a text of blanks find_first_not_of returns npos, and substr would throw on it; the minimum
  // turns that into an empty view.
  std::string_view trimmed = text.substr(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  // The trimmed text serves the archive command alone; SQL goes to the database as it was given.
  bool archive = vos::StartsWithNoCase(trimmed, "DELETE=");
  if (archive && c->conn.Confined()) c->conn.SetError("archive commands are not open to this connection");
  // The order of the && terms matters: a confined connection is turned away before anything is
  // deleted or executed.
  bool ok = archive ? !c->conn.Confined() && ArchiveDelete(*c.record, trimmed)
                    : c->conn.ConfinedOk(text) && c->main->Execute(text);
  if (!ok) LogFailure("ODBC_Execute", text, c->conn.Error());
  return ok ? 1 : 0;
}

int ODBC_ExecuteBound(int handle, const char* sql, const Param* params, int count) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  c->length_asked = 0;
  c->pump = PumpBuffer{};
  c->main->Reset();
  // A null params pointer is accepted when count is 0.
  if (sql == nullptr || count < 0 || (count > 0 && params == nullptr)) {
    c->conn.SetError("ExecuteBound: no SQL text or parameters");
    return 0;
  }
  // The span only views the caller's array, which must stay valid until the call returns. Archive
  // commands are not recognised here.
  bool ok = c->conn.ConfinedOk(sql) && c->main->Execute(sql, std::span<const Param>(params, static_cast<size_t>(count)));
  if (!ok) LogFailure("ODBC_ExecuteBound", sql, c->conn.Error());
  return ok ? 1 : 0;
}

// The limit belongs to the calling thread and not to a handle, so it covers the statements this
// thread runs on different connections.
int ODBC_ThreadTimeLimit(int ms) {
  SetThreadDeadline(ms);
  return 1;
}

int ODBC_ThreadTimePassed() { return ThreadDeadlinePassed() ? 1 : 0; }

int ODBC_ThreadValueLimit(long long bytes) {
  // Zero and negative values both become 0; a negative number cast straight to size_t would turn
  // into a huge limit.
  SetThreadValueLimit(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return 1;
}

int ODBC_ThreadValuePassed() { return ThreadValueLimitMet() ? 1 : 0; }

// From then on ODBC_Execute refuses archive commands on this connection, and SQL has to pass
// ConfinedOk first.
int ODBC_ConfineReads(int handle) {
  auto c = LockConnection(handle);
  return c && c->conn.ConfineReads() ? 1 : 0;
}

short ODBC_Fetch(int handle) {
  auto c = LockConnection(handle);
  if (!c) return -1;
  // A length asked for in the previous row must not affect how the new row is read.
  c->length_asked = 0;
  int r = c->main->Fetch();
  if (r < 0) LogFailure("ODBC_Fetch", "", c->conn.Error());
  return static_cast<short>(r);
}

// The column number also selects the kind of answer: above 0 a value, 0 the column count, a small
// negative number the description of that column, -100 the row count, -200 and below the tables.
// The cell holds the buffer size on entry and is required for every kind.
short ODBC_GetData(int handle, int column, int* cell, void* buffer) {
  auto c = LockConnection(handle);
  if (!c) return -1;
  if (cell == nullptr) {
    c->conn.SetError("GetData: no length cell");
    return -1;
  }
  Statement& st = *c->main;
  // Stands before the check for an executed statement, because the table list needs none.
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
  // Must be tested before the general negative case, which would take -100 for the description of
  // column 100.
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
  // A null buffer asks for the length of the value as text. The column is remembered, so that the
  // next read of the same column delivers text and fits the length just given.
  if (buffer == nullptr) {
    *cell = static_cast<int>(std::min<size_t>(TextLength(value), INT_MAX));
    c->length_asked = column;
    return 0;
  }
  ReadRequest request{st.Column(column).type, *cell, c->length_asked == column};
  // The length question counts for one read. After asking for column 2, reading column 3 is an
  // ordinary read and the question for column 2 stays open until the next fetch or statement.
  if (request.as_text) c->length_asked = 0;
  std::string error;
  // The request holds its own copy of the buffer size, so CopyValue can write the resulting length
  // into the cell.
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
  if (!c->conn.InTransaction()) return 1;
  // Takes the mark that archive values were written inside this transaction and clears it for the
  // next one.
  const bool archive = std::exchange(c->trend_in_transaction, false);
  if (!c->conn.Commit()) return 0;
  // Sent after the commit, since other connections cannot rely on seeing the values before it.
  if (archive) vcore::archive::NoteCurrentChanged();
  return 1;
}

int ODBC_Begin(int handle) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  // Transactions do not nest; a second Begin is refused and leaves the open one as it is.
  if (c->conn.InTransaction()) {
    c->conn.SetError("Begin: a transaction is open already");
    return 0;
  }
  return c->conn.Begin() ? 1 : 0;
}

int ODBC_Rollback(int handle) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  c->main->Reset();  // a result still open must not hold the transaction's locks
  c->trend_in_transaction = false;
  // Without an open transaction the result is 0, but the current statement has been reset by then.
  if (!c->conn.InTransaction()) return 0;
  c->conn.Rollback();
  return 1;
}

int ODBC_NewId(int handle, const char* table, const char* column) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  // Starts at 0, which is also the answer for an unknown handle, so callers have to treat 0 as no
  // id.
  int id = 0;
  if (!NextId(c->conn, table, column, &id)) LogFailure("ODBC_NewId", table ? table : "", c->conn.Error());
  return id;
}

// Makes a SQL string literal: the text goes between single quotes and each quote inside is
// doubled, so O'Neil becomes 'O''Neil'. An empty text gives ''.
std::string SqlQuote(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    // The text ends at the first NUL, as a C string would; what follows it is dropped.
    if (ch == '\0') break;
    if (ch == '\'') out.push_back('\'');
    out.push_back(ch);
  }
  out.push_back('\'');
  return out;
}
