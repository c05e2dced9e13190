// Column types and value conversions of the core's database layer. The two drivers report the
// same schema differently (double columns as FLOAT, CHAR(1) as VARCHAR, blobs as BINARY,
// VARCHAR or LONGVARBINARY, counts as BIGINT); the readers of ODBC_GetData expect one numbering,
// so every reported type goes through NormaliseType, and every value read is converted here by
// the size of the caller's cell. A Param is a value bound to a statement's '?' marker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vcore::odbc {

// The type codes ODBC_GetData reports (the ODBC numbering).
enum SqlType : int {
  kChar = 1,           // fixed-length text; an integer read gives the first character's code
  kInteger = 4,        // every integer type, counts and sums included
  kDouble = 8,         // every floating or decimal type
  kDate = 9,
  kTime = 10,
  kTimestamp = 11,
  kVarchar = 12,
  kLongVarchar = -1,
  kLongVarBinary = -4  // every binary type
};

// The type that ODBC_GetData reports for a column the driver describes with `driver_type` and
// the declared `type_name` (SQL_DESC_TYPE_NAME).
int NormaliseType(int driver_type, std::string_view type_name);

// How a value of that type is fetched from the driver and kept for the row.
enum class Storage { kInteger, kDouble, kText, kBinary };
Storage StorageOf(int type);

// One value of the current row as the connection keeps it.
struct CellValue {
  bool null = true;
  Storage storage = Storage::kText;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // text or binary data (kText, kBinary)
};

// How a caller's read is to be served.
struct ReadRequest {
  int type = kVarchar;     // the column's normalised type
  int size = 0;            // the caller's cell on input: the bytes its buffer holds
  bool as_text = false;    // the caller asked for the length first: the value comes as bytes
};

// Copies `value` into `buffer` as the request asks: a 2-, 4- or 8-byte cell gets a 16-bit or
// 32-bit integer or a double (a CHAR column's integer is its first character's code), a 16-byte
// cell of a TIMESTAMP column gets the ODBC timestamp record, anything else (and every text
// read) gets the bytes, cut to `size` (0 writes nothing), with a NUL after them when there is
// room. `*length`
// receives the value's length (0 for NULL). Returns 0, or -1 with the reason in `error`.
int CopyValue(const CellValue& value, const ReadRequest& request, void* buffer, int* length,
              std::string* error);

// The length of the value as the bytes a text read returns (0 for NULL).
size_t TextLength(const CellValue& value);

// The text form of a number: "%lld", and the shortest text that reads back as the same double.
std::string IntegerText(int64_t v);
std::string DoubleText(double v);

// The column size ODBC_GetData reports for a column of normalised `type` whose driver reports
// `driver_size`; at most 32767 (the result is 16-bit).
int ReportedSize(int type, int64_t driver_size);

// A value bound to a '?' of a statement. Texts and bytes must outlive the Execute call.
struct Param {
  enum Kind { kNull, kInteger, kDouble, kText, kBinary };
  Kind kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view bytes;

  static Param Null() { return {}; }
  static Param Int(int64_t v) { Param p; p.kind = kInteger; p.integer = v; return p; }
  static Param Double(double v) { Param p; p.kind = kDouble; p.real = v; return p; }
  static Param Text(std::string_view v) { Param p; p.kind = kText; p.bytes = v; return p; }
  static Param Binary(std::string_view v) { Param p; p.kind = kBinary; p.bytes = v; return p; }
};

}  // namespace vcore::odbc
