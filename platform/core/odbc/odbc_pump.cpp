// ODBC_Pump and the accessors of the connection record that the client-request server sends to
// its clients: blocks of rows packed with their lengths, the column table, the counters.
#include <climits>
#include <cstring>

#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

namespace {

using vcore::odbc::CellValue;
using vcore::odbc::LockConnection;
using vcore::odbc::LogFailure;
using vcore::odbc::PumpBuffer;
using vcore::odbc::Statement;
using vcore::odbc::Storage;

constexpr int32_t kMaxBlockRows = 4096;
// Tested before a row is added, not after it, so a block may exceed this by its last row.
constexpr size_t kMaxBlockBytes = 256 * 1024;
// One value above this stops the pump: a block must fit a reply.
constexpr size_t kMaxValueBytes = 64u << 20;

// Appends the current row; false with the connection's error on failure.
bool PackRow(Statement& st, vcore::odbc::Connection& conn, std::vector<unsigned char>& out) {
  for (int i = 1; i <= st.ColumnCount(); ++i) {
    CellValue v;
    if (!st.Value(i, &v)) return false;
    // The length 0xFFFFFFFF reads as -1 in a signed 32-bit integer. It marks NULL and has no bytes
    // after it; an empty text has length 0 instead.
    if (v.null) {
      vos::Append32(&out, 0xFFFFFFFFu);
    } else if (v.storage == Storage::kInteger) {
      // The width follows the value, not the column: 7 goes out with length 4 and 5000000000 with
      // length 8. Rows of one column may differ, so a reader must go by the length.
      if (v.integer >= INT32_MIN && v.integer <= INT32_MAX) {
        vos::Append32(&out, 4);
        vos::Append32(&out, static_cast<uint32_t>(static_cast<int32_t>(v.integer)));
      } else {
        vos::Append32(&out, 8);
        vos::Append64(&out, static_cast<uint64_t>(v.integer));
      }
    } else if (v.storage == Storage::kDouble) {
      uint64_t bits = 0;
      // Copies the bit pattern without converting the number: 0.25 goes out as 0x3FD0000000000000.
      std::memcpy(&bits, &v.real, 8);
      vos::Append32(&out, 8);
      vos::Append64(&out, bits);
    } else {
      if (v.bytes.size() > kMaxValueBytes) {
        conn.SetError("Pump: a value of column " + std::to_string(i) + " is larger than 64 MiB");
        return false;
      }
      vos::Append32(&out, static_cast<uint32_t>(v.bytes.size()));
      out.insert(out.end(), v.bytes.begin(), v.bytes.end());
    }
  }
  return true;
}

}  // namespace

// Appends rows to the handle's block until a limit or the end of the result. It does not empty the
// block first; ODBC_PumpReset does that between blocks. Reaching the end still returns 1, with 100
// in `pump.fetch`.
int ODBC_Pump(int handle) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  Statement& st = *c->main;
  PumpBuffer& pump = c->pump;
  if (!st.Executed()) {
    c->conn.SetError("Pump: no statement executed");
    pump.fetch = -1;
    return 0;
  }
  int32_t added = 0;
  // `added` counts this call only, but the byte limit covers what earlier calls left. If the block
  // is already full, no row is fetched and the call still returns 1.
  while (added < kMaxBlockRows && pump.data.size() < kMaxBlockBytes) {
    int r = st.Fetch();
    pump.fetch = r;
    if (r == 100) break;
    if (r != 0 || !PackRow(st, c->conn, pump.data)) {
      // The row was fetched but could not be packed. Without this, `fetch` would stay 0 and tell
      // the client that the result goes on normally.
      if (r == 0) pump.fetch = -1;
      LogFailure("ODBC_Pump", "", c->conn.Error());
      return 0;
    }
    ++pump.rows;
    ++added;
  }
  return 1;
}

// `record->data` points into the handle's own buffer and is not a copy. A later ODBC_Pump may move
// that buffer, so use the bytes before pumping again.
int ODBC_GetRecord(int handle, ODBC_Record* record) {
  auto c = LockConnection(handle);
  if (!c || record == nullptr) return 0;
  Statement& st = *c->main;
  int64_t rows = st.Executed() ? st.RowCount() : -1;
  record->hres = c->conn.last_result;
  record->fetch = c->pump.fetch;
  // Counts above INT32_MAX are reported as INT32_MAX; -1 stands for a handle with nothing
  // executed.
  record->nrow = static_cast<int32_t>(rows > INT32_MAX ? INT32_MAX : rows);
  record->ncol = st.Executed() ? st.ColumnCount() : 0;
  record->nrow_block = c->pump.rows;
  record->szdata = static_cast<int32_t>(c->pump.data.size());
  record->data = c->pump.data.data();
  return 1;
}

int ODBC_GetColumn(int handle, int column, int32_t* type, int32_t* size, char name[32]) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  Statement& st = *c->main;
  if (!st.Executed() || column < 1 || column > st.ColumnCount()) return 0;
  const auto& col = st.Column(column);
  if (type) *type = col.type;
  if (size) *size = col.size;
  if (name) {
    // Keeps 31 bytes at most, so the name always ends in a zero. The rest of the 32 bytes is
    // cleared, leaving nothing of the caller's old buffer in it.
    size_t n = std::min<size_t>(col.name.size(), 31);
    std::memcpy(name, col.name.data(), n);
    std::memset(name + n, 0, 32 - n);
  }
  return 1;
}

// Leaves `pump.fetch` alone, so the record still tells after a reset whether the result had ended.
int ODBC_PumpReset(int handle) {
  auto c = LockConnection(handle);
  if (!c) return 0;
  c->pump.rows = 0;
  c->pump.data.clear();
  return 1;
}
