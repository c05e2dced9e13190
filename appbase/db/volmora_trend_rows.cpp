// The database class: the bulk read of archive rows. Each parameter's interval is opened with
// the core's archive read (ODBC_TrendPrepare) and its rows are taken in blocks with ODBC_Pump,
// which packs up to 4,096 rows per call: per column a 32-bit little-endian length (-1 for NULL),
// then integers as 4 or 8 bytes, doubles as 8 bytes, little-endian.
#include <algorithm>
#include <cstring>
#include <limits>

#include "appbase/db/volmora_db.h"

namespace vapp {

namespace {

constexpr int kTrendColumns = 4;  // time, value, attribute word, time of writing
constexpr int kValueColumn = 2;

// Reads the little-endian bytes of a block.
class BlockReader {
 public:
  BlockReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  // The next cell: false when the block ends first. A NULL cell has `null` set.
  bool Cell(bool as_double, bool* null, int64_t* integer, double* real) {
    uint64_t length = 0;
    if (!Bytes(4, &length)) return false;
    *null = length == 0xFFFFFFFFu;
    if (*null) return true;
    if (length != 4 && length != 8) return false;
    uint64_t bits = 0;
    if (!Bytes(static_cast<size_t>(length), &bits)) return false;
    if (as_double && length == 8) {
      std::memcpy(real, &bits, 8);
    } else {
      *integer = length == 4 ? static_cast<int32_t>(static_cast<uint32_t>(bits)) : static_cast<int64_t>(bits);
      *real = static_cast<double>(*integer);
    }
    return true;
  }

 private:
  bool Bytes(size_t n, uint64_t* out) {
    if (size_ - at_ < n) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[at_ + i]) << (8 * i);
    at_ += n;
    *out = v;
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

int volmora::ReadTrendRows(TrendCursor& cursor, size_t limit, std::vector<TrendRow>* rows) {
  NewStatement();
  if (rows == nullptr) FailF(-1, "ReadTrendRows(): no row list");
  rows->clear();
  if (connection_ == 0) FailF(-1, "ReadTrendRows(): DSN not open");
  if (limit == 0) limit = 1;
  while (!cursor.Done() && rows->size() < limit) {
    const uint32_t oid = cursor.oids[cursor.index];
    const uint32_t from = std::max(cursor.from, cursor.next);
    if (from >= cursor.to) {
      ++cursor.index;
      cursor.next = 0;
      continue;
    }
    Call("ODBC_TrendPrepare");
    if (ODBC_TrendPrepare(connection_, oid, from, cursor.to, 0) == 0) FailCore(-1, connection_);
    bool value_is_double = true;
    int32_t type = 0;
    if (ODBC_GetColumn(connection_, kValueColumn, &type, nullptr, nullptr) == 1) value_is_double = type == 8;
    bool ended = false;
    uint32_t last = 0;
    while (!ended && rows->size() < limit) {
      Call("ODBC_Pump");
      ODBC_PumpReset(connection_);
      ODBC_Record block{};
      if (ODBC_Pump(connection_) == 0 || ODBC_GetRecord(connection_, &block) == 0) FailCore(-1, connection_);
      ended = block.fetch == 100 || block.nrow_block == 0;
      BlockReader reader(block.data, static_cast<size_t>(std::max(block.szdata, 0)));
      for (int32_t r = 0; r < block.nrow_block && rows->size() < limit; ++r) {
        TrendRow row;
        row.oid = oid;
        for (int c = 1; c <= kTrendColumns; ++c) {
          bool null = false;
          int64_t integer = 0;
          double real = 0;
          if (!reader.Cell(c == kValueColumn && value_is_double, &null, &integer, &real)) {
            FailF(-1, "ReadTrendRows(%u): a block of the archive read cannot be read", oid);
          }
          if (c == 1) row.time = static_cast<uint32_t>(integer);
          if (c == kValueColumn) row.value = null ? std::numeric_limits<double>::quiet_NaN() : real;
          if (c == 3) row.attribute = static_cast<int32_t>(integer);
          if (c == 4) row.entered = static_cast<uint32_t>(integer);
        }
        rows->push_back(row);
        last = row.time;
        // Rows the limit leaves out of a block are read again by the next page.
        if (rows->size() == limit && r + 1 < block.nrow_block) ended = false;
      }
    }
    if (ended) {
      ++cursor.index;
      cursor.next = 0;
    } else {
      cursor.next = last + 1;
    }
  }
  ODBC_PumpReset(connection_);
  error_[0] = '\0';
  return static_cast<int>(rows->size());
}

}  // namespace vapp
