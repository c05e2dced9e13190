// Long data (blobs) between a query and a file or a `mem`: ODBC_GetLongData and
// ODBC_PutLongData. They run on a statement of their own, so the handle's current result stays.
#include <cstdio>
#include <span>
#include <string>

#include "common/memory/mem.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

using vcore::odbc::CoreConnection;
using vcore::odbc::LockConnection;
using vcore::odbc::LogFailure;
using vcore::odbc::Param;
using vcore::odbc::Statement;

// The largest blob a statement takes: lengths are 32-bit on the wire and in `mem`.
constexpr long kMaxLongData = 0x7FFFFFFF;

// Fills `out` with the whole file. The size comes from seeking to the end, so a source that cannot
// seek, such as a pipe, fails here. After a false return `out` may already be resized; use it only
// after true.
bool ReadFileBytes(const char* path, std::string* out, std::string* error) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::string("cannot open '") + path + "'";
    return false;
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && size <= kMaxLongData && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    // A read that ends short, for example because the file shrank after its size was taken, counts
    // as a failure rather than as a shorter value.
    ok = size == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  if (!ok) *error = std::string("cannot read '") + path + "'";
  return ok;
}

}  // namespace

int ODBC_GetLongData(int handle, const char* sql, vcommon::FileOrMem target) {
  return ODBC_GetLongData(handle, sql, nullptr, 0, target);
}

// Returns the number of bytes of column 1 of the first row, or -1. A return of 0 is a success with
// an empty value, so callers must test for a negative result.
int ODBC_GetLongData(int handle, const char* sql, const Param* params, int count, vcommon::FileOrMem target) {
  auto c = LockConnection(handle);
  if (!c) return -1;
  if (sql == nullptr || target.empty() || (target.is_mem() && target.target() == nullptr) || count < 0 ||
      (count > 0 && params == nullptr)) {
    c->conn.SetError("GetLongData: no SQL text, no target or no values");
    return -1;
  }
  mem* buffer = target.target();
  const char* path = target.path();
  Statement st(c->conn);
  // Folds a failed Execute into the fetch result: 0 is a row, 100 the end of the result, -1 a
  // failure whose text is already in the connection.
  int f = st.Execute(sql, std::span<const Param>(params, static_cast<size_t>(count))) ? st.Fetch() : -1;
  if (f == 100) c->conn.SetError("GetLongData: the query gave no row");
  if (f == 0 && st.ColumnCount() < 1) {
    c->conn.SetError("GetLongData: the query gave no column");
    f = -1;
  }
  if (f != 0) {
    LogFailure("ODBC_GetLongData", sql, c->conn.Error());
    return -1;
  }
  long total = 0;
  std::string error;
  FILE* out = nullptr;
  // The target is first touched here, once a row is known to exist. A query that fails or gives no
  // row leaves an existing file or mem as it was.
  if (buffer) {
    MemReset(buffer);
  } else if ((out = std::fopen(path, "wb")) == nullptr) {
    c->conn.SetError(std::string("GetLongData: cannot create '") + path + "'");
    return -1;
  }
  bool ok = st.ReadLong(1, [&](const char* bytes, size_t n) {
    // Checked before the piece is stored, so a refused piece does not reach the target. The cast
    // of `total` to int at the end relies on this limit.
    if (total + static_cast<long>(n) > kMaxLongData) {
      error = "GetLongData: the value is larger than 2 GiB";
      return false;
    }
    total += static_cast<long>(n);
    if (buffer) {
      if (MemAdd(buffer, bytes, n)) return true;
      error = "GetLongData: no memory for the value";
      return false;
    }
    if (std::fwrite(bytes, 1, n, out) == n) return true;
    error = std::string("GetLongData: cannot write '") + path + "'";
    return false;
  });
  // fclose writes out what is still buffered, so a full disk may show only here. It comes before
  // `ok` is tested, so that the file is closed after a failed read too, ahead of the remove below.
  if (out != nullptr && std::fclose(out) != 0 && ok) {
    ok = false;
    error = std::string("GetLongData: cannot write '") + path + "'";
  }
  if (!ok) {
    // An empty `error` means that ReadLong failed by itself; the connection's own text is then
    // kept.
    if (!error.empty()) c->conn.SetError(error);
    if (path) std::remove(path);  // no half file for the caller to take as the value
    if (buffer) MemReset(buffer);
    LogFailure("ODBC_GetLongData", sql, c->conn.Error());
    return -1;
  }
  c->conn.ClearError();
  return static_cast<int>(total);
}

// Returns 0 or -1, not a byte count. The source is read whole before the statement is made, so an
// unreadable file changes nothing in the database.
int ODBC_PutLongData(int handle, const char* sql, vcommon::FileOrMem source) {
  auto c = LockConnection(handle);
  if (!c) return -1;
  if (sql == nullptr || source.empty()) {
    c->conn.SetError("PutLongData: no SQL text or no source");
    return -1;
  }
  std::string bytes;
  std::string error;
  if (const mem* m = source.source()) {
    if (m->length > 0) bytes.assign(MemPtr(m), MemLen(m));
  } else if (!ReadFileBytes(source.path(), &bytes, &error)) {
    c->conn.SetError("PutLongData: " + error);
    return -1;
  }
  Statement st(c->conn);
  int markers = st.ParameterCount(sql);
  if (markers != 1) {
    // A negative count means the markers could not be counted; the text the connection has is then
    // logged as it stands.
    if (markers >= 0) {
      c->conn.SetError("PutLongData: the statement needs exactly one parameter marker '?', it has " +
                       std::to_string(markers));
    }
    LogFailure("ODBC_PutLongData", sql, c->conn.Error());
    return -1;
  }
  // Bound as binary whatever the bytes look like, so "0012.50" is not turned into a number.
  // `bytes` lives until after Execute.
  Param p[] = {Param::Binary(bytes)};
  if (!st.Execute(sql, p)) {
    LogFailure("ODBC_PutLongData", sql, c->conn.Error());
    return -1;
  }
  return 0;
}
