// The table of connection handles (see odbc_handles.h): records by handle, the texts of failed
// opens by their codes, and the opening of a data source with its schema made current.
#include "platform/core/db/odbc_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <set>
#include <unordered_map>

#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/core/db/odbc_sources.h"
#include "platform/os/file_io.h"
#include "platform/os/installation.h"

using namespace vcommon;

namespace vcore::odbc {
namespace {

std::mutex g_table_mu;
std::unordered_map<int, std::shared_ptr<CoreConnection>> g_handles;
int g_next_handle = 1;
// Texts of recent failed opens by their (negative) codes.
std::map<int, std::string> g_open_errors;
int g_next_code = -1;
constexpr size_t kKeptOpenErrors = 64;

std::mutex g_schema_mu;
std::set<std::string> g_schema_done;  // data sources (name and string) made current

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
// Identifiers that the core puts into SQL text (table and column names of ODBC_NewId).
bool IsIdentifier(const char* s) {
  if (s == nullptr || !((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z') || *s == '_')) return false;
  size_t n = 0;
  for (; s[n]; ++n) {
    char c = s[n];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return n <= 64;
}

}  // namespace

LockedConnection LockConnection(int handle) {
  LockedConnection l;
  // The record a thread used last is found without the table's lock: a caller reading a result
  // asks for the same handle at every row. A record that was closed meanwhile says so below.
  thread_local int last_handle = 0;
  thread_local std::weak_ptr<CoreConnection> last_record;
  if (handle == last_handle) l.record = last_record.lock();
  if (l.record == nullptr) {
    std::lock_guard lock(g_table_mu);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) return l;
    l.record = it->second;
    last_handle = handle;
    last_record = l.record;
  }
  l.lock = std::unique_lock(l.record->mu);
  if (l.record->closed) {  // closed while we waited
    l.lock.unlock();
    l.record.reset();
  }
  return l;
}

std::string InvalidHandleText(int handle) { return "invalid handle " + std::to_string(handle) + " (not open)"; }

void LogFailure(const char* call, std::string_view sql, const std::string& error) {
  ThreadLog("%s: %s [%.200s]", call, error.c_str(), std::string(sql.substr(0, 200)).c_str());
}

bool OpenSource(std::string_view dsn, Connection* conn, DataSource* source, std::string* error) {
  SourceAddress address;
  std::string cs;
  if (!ParseSourceName(dsn, &address, error) || !ConnectionString(address, &cs, error)) return false;
  if (!vcore::StoredSetting(ConnectionSetting(address))) {
    vos::MakeFolders(vcore::DataPath());  // the embedded database's folder
    // Made here, for the service's user and group only (it holds the users' password hashes);
    // the driver would make it with the process's default mode.
    std::string file = DefaultDatabaseFile(address.source);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, vos::kDataFileMode);
    if (fd >= 0) ::close(fd);
  }
  if (!conn->Connect(cs)) {
    *error = std::string(DataSourceName(address.source)) + ": " + conn->Error();
    return false;
  }
  *source = address.source;
  std::string done_key = std::string(DataSourceName(address.source)) + "\n" + cs;
  {
    std::lock_guard lock(g_schema_mu);
    if (g_schema_done.count(done_key)) return true;
  }
  if (!EnsureSchema(*conn, address.source)) {
    *error = std::string(DataSourceName(address.source)) + ": " + conn->Error();
    conn->Disconnect();
    return false;
  }
  std::lock_guard lock(g_schema_mu);
  g_schema_done.insert(done_key);
  return true;
}

bool NextId(Connection& conn, const char* table, const char* column, int* out) {
  *out = 0;
  if (!IsIdentifier(table) || !IsIdentifier(column)) {
    conn.SetError("NewId: bad table or column name");
    return false;
  }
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
  if (ok && id > kRowIdMask) {
    conn.SetError(std::string("NewId: the ids of ") + tbl + "." + col + " are used up");
    ok = false;
  }
  if (ok && id != last) {
    Param p[] = {Param::Int(id), Param::Text(tbl), Param::Text(col)};
    ok = conn.Run("UPDATE TB_Ids SET LastId=? WHERE TblName=? AND ColName=?", p);
  }
  if (!ok) {
    std::string error = conn.Error();
    if (conn.InTransaction()) conn.Rollback();
    conn.SetError(error);
    return false;
  }
  if (!conn.Commit()) return false;
  *out = static_cast<int>(id);
  return true;
}

int OpenHandle(const char* dsn, int* code) {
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

std::shared_ptr<CoreConnection> TakeHandle(int handle) {
  std::lock_guard lock(g_table_mu);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return nullptr;
  std::shared_ptr<CoreConnection> record = std::move(it->second);
  g_handles.erase(it);
  return record;
}

void CloseRecord(CoreConnection& record) {
  record.closed = true;
  record.main.reset();
  record.conn.Disconnect();
}

bool OpenErrorText(int code, std::string* text) {
  std::lock_guard lock(g_table_mu);
  auto it = g_open_errors.find(code);
  if (it == g_open_errors.end()) return false;
  *text = it->second;
  return true;
}

}  // namespace vcore::odbc
