// Type normalisation and the conversions of ODBC_GetData (see odbc_types.h).
#include "platform/core/db/odbc_types.h"

#include <sql.h>
#include <sqlext.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/os/ascii_text.h"

namespace vcore::odbc {
namespace {

// Text read as a number: optional blanks around it, nothing else.
bool ParseInteger(std::string_view text, int64_t* out) {
  // strtoll needs a NUL at the end, which a string_view does not promise, so the text is copied
  // first.
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // No digits at all (empty or blank text) is a failure, not a 0. ERANGE catches values beyond 64
  // bits, which strtoll would otherwise clamp to its limits.
  if (end == s.c_str() || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything left after the blanks refuses the text: "12 " gives 12, while "12.5" stops at the
  // point and fails.
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Works like ParseInteger, but strtod also takes fractions and exponents: "1.5e3 " gives 1500.
bool ParseDouble(std::string_view text, double* out) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// The value as an integer of [lo, hi]: integers as they are, doubles truncated, texts parsed,
// a CHAR column's first character by its code.
bool ToInteger(const CellValue& v, int type, int64_t lo, int64_t hi, int64_t* out,
               std::string* error) {
  int64_t n = 0;
  // NULL reads as 0 here; CopyValue sets the length to 0.
  if (v.null) {
    n = 0;
  } else if (v.storage == Storage::kInteger) {
    n = v.integer;
  } else if (v.storage == Storage::kDouble) {
    // The range is tested before the cast, because casting a NaN, an infinity or a value too large
    // for the integer type is undefined behaviour. Truncation comes first, so with lo = -32768 the
    // value -32768.9 still passes.
    if (!std::isfinite(v.real) || std::trunc(v.real) < static_cast<double>(lo) ||
        std::trunc(v.real) > static_cast<double>(hi)) {
      *error = "Numeric value out of range";
      return false;
    }
    n = static_cast<int64_t>(std::trunc(v.real));
  } else if (type == kChar) {
    // This branch comes before the text branch, so a CHAR column holding "7" gives 55, its
    // character code, and not 7. The unsigned cast keeps codes above 127 positive.
    n = v.bytes.empty() ? 0 : static_cast<unsigned char>(v.bytes[0]);
  } else if (v.storage == Storage::kText) {
    if (!ParseInteger(v.bytes, &n)) {
      *error = "Invalid character value for an integer: '" + std::string(v.bytes.substr(0, 40)) + "'";
      return false;
    }
  } else {
    *error = "Binary data cannot be read as a number";
    return false;
  }
  if (n < lo || n > hi) {
    *error = "Numeric value out of range";
    return false;
  }
  *out = n;
  return true;
}

// Unlike ToInteger, this has no special case for CHAR columns: their text is parsed, so "7" gives
// 7.0.
bool ToDouble(const CellValue& v, double* out, std::string* error) {
  if (v.null) {
    *out = 0;
  } else if (v.storage == Storage::kInteger) {
    *out = static_cast<double>(v.integer);
  } else if (v.storage == Storage::kDouble) {
    *out = v.real;
  } else if (v.storage == Storage::kText) {
    if (!ParseDouble(v.bytes, out)) {
      *error = "Invalid character value for a number: '" + std::string(v.bytes.substr(0, 40)) + "'";
      return false;
    }
  } else {
    *error = "Binary data cannot be read as a number";
    return false;
  }
  return true;
}

// "YYYY-MM-DD[ HH:MM:SS[.fff]]" into the ODBC timestamp record.
bool ToTimestamp(const CellValue& v, SQL_TIMESTAMP_STRUCT* ts, std::string* error) {
  *ts = {};
  // NULL leaves the record all zero.
  if (v.null) return true;
  std::string s(v.bytes);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // sscanf returns the number of fields it filled: 3 for a date alone, whose time stays 00:00:00,
  // and 6 for date and time. A partial time such as "10:20" gives 5 and is refused. A fraction
  // after the seconds is left unread, so the record's fraction stays 0.
  int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
  if (n != 3 && n != 6) {
    *error = "Invalid time stamp '" + s.substr(0, 40) + "'";
    return false;
  }
  ts->year = static_cast<SQLSMALLINT>(y);
  ts->month = static_cast<SQLUSMALLINT>(mo);
  ts->day = static_cast<SQLUSMALLINT>(d);
  ts->hour = static_cast<SQLUSMALLINT>(h);
  ts->minute = static_cast<SQLUSMALLINT>(mi);
  ts->second = static_cast<SQLUSMALLINT>(sec);
  return true;
}

}  // namespace

int NormaliseType(int driver_type, std::string_view type_name) {
  // The declared name decides where a driver falls back to VARCHAR or BINARY for a type it
  // does not know (SQLite's driver for CHAR(n), BYTEA and BLOB).
  if (vos::ContainsNoCase(type_name, "BLOB") || vos::ContainsNoCase(type_name, "BYTEA")) return kLongVarBinary;
  // These names are compared whole, since a substring test for CHAR would also catch VARCHAR.
  if (vos::EqualNoCase(type_name, "CHAR") || vos::EqualNoCase(type_name, "CHARACTER") || vos::EqualNoCase(type_name, "BPCHAR") ||
      vos::EqualNoCase(type_name, "NCHAR")) {
    return kChar;
  }
  switch (driver_type) {
    case SQL_CHAR:
    case SQL_WCHAR:
      return kChar;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
      return kInteger;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return kDouble;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      return kVarchar;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return kLongVarchar;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return kLongVarBinary;
    // Both generations of ODBC codes are accepted: 9, 10 and 11 from ODBC 2, and 91, 92 and 93
    // from ODBC 3.
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return kDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return kTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return kTimestamp;
    default:
      return kVarchar;  // anything else is read as its text
  }
}

// Dates, times and timestamps fall under the default and are kept as text, which ToTimestamp
// parses when a caller wants the record.
Storage StorageOf(int type) {
  switch (type) {
    case kInteger: return Storage::kInteger;
    case kDouble: return Storage::kDouble;
    case kLongVarBinary: return Storage::kBinary;
    default: return Storage::kText;
  }
}

std::string IntegerText(int64_t v) { return std::to_string(v); }

std::string DoubleText(double v) {
  char buf[64];
  // Without a format argument to_chars gives the shortest form that reads back exactly, whatever
  // the locale: 0.1 becomes "0.1". It writes no NUL, so the string ends at r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Numbers are formatted with the same functions as in CopyValue, so the length announced here
// matches the bytes a text read delivers: -12 gives 3.
size_t TextLength(const CellValue& value) {
  if (value.null) return 0;
  switch (value.storage) {
    case Storage::kInteger: return IntegerText(value.integer).size();
    case Storage::kDouble: return DoubleText(value.real).size();
    default: return value.bytes.size();
  }
}

int CopyValue(const CellValue& value, const ReadRequest& request, void* buffer, int* length,
              std::string* error) {
  int size = request.size;
  // A size of 0 is accepted as long as there is a buffer: the byte path then copies nothing but
  // still sets the length.
  if (buffer == nullptr || size < 0) {
    *error = "No buffer for the value";
    return -1;
  }
  // The cell size picks the conversion only for plain reads. Blobs and text reads skip this block,
  // so a 4-byte read of a blob gets its first four bytes and not a number.
  if (!request.as_text && request.type != kLongVarBinary) {
    if (size == 4 || size == 2) {
      // The range joins the signed minimum with the unsigned maximum, so a 16-bit cell takes
      // -32768 to 65535.
      int64_t lo = size == 4 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int16_t>::min();
      // Time marks are unsigned 32-bit: their full range reads into a 32-bit cell.
      int64_t hi = size == 4 ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<uint16_t>::max();
      int64_t n = 0;
      if (!ToInteger(value, request.type, lo, hi, &n, error)) return -1;
      if (size == 4) {
        // The unsigned cast keeps the bit pattern: -1 is stored as 0xFFFFFFFF, which a signed
        // reader sees as -1 again.
        auto v = static_cast<uint32_t>(n);
        std::memcpy(buffer, &v, 4);
      } else {
        auto v = static_cast<uint16_t>(n);
        std::memcpy(buffer, &v, 2);
      }
      *length = value.null ? 0 : size;
      return 0;
    }
    // An 8-byte cell means a double for text columns too, so a word such as "pump" fails here
    // unless the caller sets as_text.
    if (size == 8) {
      double d = 0;
      if (!ToDouble(value, &d, error)) return -1;
      std::memcpy(buffer, &d, 8);
      *length = value.null ? 0 : 8;
      return 0;
    }
    if (size == static_cast<int>(sizeof(SQL_TIMESTAMP_STRUCT)) && request.type == kTimestamp) {
      SQL_TIMESTAMP_STRUCT ts;
      if (!ToTimestamp(value, &ts, error)) return -1;
      std::memcpy(buffer, &ts, sizeof ts);
      *length = value.null ? 0 : size;
      return 0;
    }
  }
  // Owns the formatted digits that `bytes` points to, so it must live until the copy below is
  // done.
  std::string number;
  std::string_view bytes = value.bytes;
  if (!value.null && value.storage == Storage::kInteger) {
    number = IntegerText(value.integer);
    bytes = number;
  } else if (!value.null && value.storage == Storage::kDouble) {
    number = DoubleText(value.real);
    bytes = number;
  } else if (value.null) {
    bytes = {};
  }
  size_t n = std::min(bytes.size(), static_cast<size_t>(size));
  if (n > 0) std::memcpy(buffer, bytes.data(), n);
  // A value that fills the buffer gets no NUL. With 256 bytes of room, a text of 300 is cut to 256
  // without a terminator and the length says 300, which tells the caller that it was cut.
  if (n < static_cast<size_t>(size)) static_cast<char*>(buffer)[n] = '\0';
  *length = static_cast<int>(std::min<size_t>(bytes.size(), std::numeric_limits<int>::max()));
  return 0;
}

int ReportedSize(int type, int64_t driver_size) {
  int64_t size = driver_size;
  switch (type) {
    case kInteger: size = 10; break;
    case kDouble: size = 15; break;
    case kLongVarBinary: size = 32767; break;
    default: break;
  }
  // The clamp runs in 64 bits before the cast, so a huge driver size becomes 32767 instead of
  // wrapping, and a negative one becomes 0.
  if (size < 0) size = 0;
  return static_cast<int>(std::min<int64_t>(size, 32767));
}

}  // namespace vcore::odbc
