// The database class: values of the current row read by the column's type and converted for
// each getter (see volmora_db.h).
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appbase/db/volmora_db.h"
#include "common/time/timemod.h"

using namespace vcommon;

namespace vapp {

namespace {

// The buffer a value of the type is read into; 0 for a type read by its length only, -1 for a
// type the class does not read.
int ReadSize(int type) {
  switch (type) {
    case 4: return 4;
    case 8: return 8;
    case 11: return static_cast<int>(sizeof(SQL_TIMESTAMP_STRUCT));
    case 1: case -8: case 9: case 10: case 12: case -9: case -1: return 1024;
    case -4: return 0;
    default: return -1;
  }
}

bool IsText(int type) { return ReadSize(type) == 1024; }

// The length of the longest start of `text` of at most `max` bytes that ends on a whole UTF-8
// character.
size_t Utf8Cut(const char* text, size_t max) {
  size_t n = strnlen(text, max + 1);
  if (n <= max) return n;
  n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The shortest decimal text that reads back to the same double, in plain form: 2.5, 3, 0.
void NumberText(double v, char* out, size_t size) {
  if (v == 0) v = 0;  // no "-0"
  auto [end, ec] = std::to_chars(out, out + size - 1, v, std::chars_format::fixed);
  if (ec != std::errc()) end = out + std::snprintf(out, size, "%g", v);
  *end = '\0';
  if (std::strchr(out, '.') == nullptr) return;
  while (end > out && end[-1] == '0') *--end = '\0';
  if (end > out && end[-1] == '.') *--end = '\0';
}

int32_t Int32At(const char* bytes) {
  int32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

double DoubleAt(const char* bytes) {
  double d;
  std::memcpy(&d, bytes, 8);
  return d;
}

}  // namespace

void volmora::CanRead(int column, const char* member) {
  data_length_ = 0;
  if (connection_ == 0) FailF(0, "GetData(): DSN not open");
  if (!fetched_) FailF(0, "%s(): Rezult not fetched", member);
  HasColumn(column);
}

void volmora::ReadRaw(int column, void* buffer, int size) {
  Call("ODBC_GetData");
  int length = size;
  if (ODBC_GetData(connection_, column, &length, buffer) < 0) FailCore(0, connection_);
  data_length_ = length;
}

void volmora::ReadCell(int column, void* buffer, int size) {
  CanRead(column, "ReadCell");
  ReadRaw(column, buffer, size);
}

void volmora::GetData(int column, const char* member) {
  CanRead(column, member);
  int type = ColumnType(column);
  int size = ReadSize(type);
  if (size < 0) FailF(0, "Data type SQL_(%d) (column '%s') not supported", type, ColumnName(column));
  ReadRaw(column, size > 0 ? value_ : nullptr, size);
  // A text fills the buffer with its terminator when it fits; a longer one is cut between
  // characters.
  if (IsText(type) && data_length_ >= size) value_[Utf8Cut(value_, sizeof value_ - 1)] = '\0';
}

void volmora::GetText(int column, std::string* text) {
  if (text == nullptr) FailF(0, "GetText(%d): no text", column);
  text->clear();
  // The length first: the core then reads the value as text of that many bytes (also when there
  // are none, so that the column's next read is by its size again).
  CanRead(column, "GetText");
  ReadRaw(column, nullptr, 0);
  const int length = std::max(data_length_, 0);
  text->assign(static_cast<size_t>(length) + 1, '\0');
  ReadRaw(column, text->data(), length + 1);
  text->resize(static_cast<size_t>(std::min(data_length_, length)));
}

int volmora::GetInt(int column) {
  GetData(column, "GetInt");
  int type = ColumnType(column);
  switch (type) {
    case 1: case -8: return static_cast<unsigned char>(value_[0]);
    case 4: return Int32At(value_);
    case 8: return static_cast<int>(static_cast<int64_t>(DoubleAt(value_)));
    case 11: {
      SQL_TIMESTAMP_STRUCT ts;
      std::memcpy(&ts, value_, sizeof ts);
      if (data_length_ == 0) return 0;
      return static_cast<int>(MakeSec(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second));
    }
    case 12: case -9: return static_cast<int>(static_cast<uint32_t>(std::strtoul(value_, nullptr, 10)));
    default: FailF(0, "Can't convert SQL_(%d) to Integer", type);
  }
}

int volmora::GetInt(const char* name) {
  return GetInt(Name2Num(name));
}

double volmora::GetDouble(int column) {
  GetData(column, "GetDouble");
  int type = ColumnType(column);
  switch (type) {
    case 1: return static_cast<unsigned char>(value_[0]);
    case 4: return Int32At(value_);
    case 8: return DoubleAt(value_);
    case 12: case -9: return std::strtod(value_, nullptr);
    default:
      FailF(0, "Can't convert SQL_(%d) to Double", type);
  }
}

const char* volmora::GetString(int column) {
  char* out = value_ + sizeof value_ / 2;
  const size_t room = sizeof value_ / 2;
  GetData(column, "GetString");
  int type = ColumnType(column);
  char text[512];
  text[0] = '\0';
  if (data_length_ == 0) {
    // As read: empty for a NULL (or an empty text).
  } else if (type == 4) {
    std::snprintf(text, sizeof text, "%d", Int32At(value_));
  } else if (type == 8) {
    NumberText(DoubleAt(value_), text, sizeof text);
  } else if (type == 11) {
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, value_, sizeof ts);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                  ts.second);
  } else if (type == -4) {
    std::snprintf(text, sizeof text, "BIN%d", data_length_);
  } else {  // texts, dates and times as the core gives them
    size_t n = Utf8Cut(value_, room - 1);
    std::memcpy(out, value_, n);
    out[n] = '\0';
    return out;
  }
  std::memcpy(out, text, std::strlen(text) + 1);
  return out;
}

const char* volmora::GetString(const char* name) {
  return GetString(Name2Num(name));
}

const char* volmora::GetString16(int column) {
  if (column >= 1 && column <= ColNumbers() && ColumnType(column) == 4) {
    GetData(column, "GetString");
    char* out = value_ + sizeof value_ / 2;
    if (data_length_ == 0) {
      out[0] = '\0';
    } else {
      std::snprintf(out, sizeof value_ / 2, "%X", static_cast<uint32_t>(Int32At(value_)));
    }
    return out;
  }
  return GetString(column);
}

char volmora::GetChar(int column) {
  GetData(column, "GetChar");
  int type = ColumnType(column);
  switch (type) {
    case 1: case 4: case 12: case -9: return value_[0];  // an integer's first (lowest) byte
    case 8: return static_cast<char>(static_cast<int64_t>(DoubleAt(value_)));
    default:
      FailF(0, "Can't convert SQL_(%d) to Char", type);
  }
}

}  // namespace vapp
