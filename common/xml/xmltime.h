// The time text of the XML documents: the UTC calendar time of a time mark written
// "%Y%m%dT%H%M%S" with the trailing "00" pairs of the time part dropped, and a 'T' left at the
// end dropped too (12:30:00 gives "YYYYMMDDT1230", midnight the eight digits of the date).
// Readers take the fields by position; missing time fields count as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcommon {

// Longest time text with its terminator ("(none)" included).
inline constexpr size_t kXmlTimeTextSize = 16;

// Writes the time text of `mark` into `out` (size bytes, at least kXmlTimeTextSize); the mark 0
// gives "(none)". Returns the length of the text, or 0 when `out` is too small (out then holds an
// empty text when size > 0).
size_t FormatXmlTime(uint32_t mark, char* out, size_t size);

// FormatXmlTime for a run of marks (the values of an export): the date is worked out once per
// day. Format writes the text of `mark` into `out` (at least kXmlTimeTextSize bytes) and returns
// its length.
class XmlTimeWriter {
 public:
  size_t Format(uint32_t mark, char* out);

 private:
  uint32_t day_ = 0xFFFFFFFF;  // the day whose date date_ holds
  char date_[8] = {};
};

// Reads a time text of 8 ("YYYYMMDD"), 11, 13 or 15 characters ("YYYYMMDDThh[mm[ss]]") as UTC.
// Every field must be digits and a real calendar time from 1970 to 2106. Returns 1 and the mark,
// or 0 (the mark untouched) for any other text.
int ScanXmlTime(const char* text, uint32_t* mark);

}  // namespace vcommon
