// Time texts of the XML documents, always in UTC.
#include "common/xml/xmltime.h"

#include <cstring>

#include "common/time/civil_time.h"
#include "common/time/timemod.h"

namespace vcommon {

namespace {

// The digits text[at .. at + n - 1] as a number; -1 when one of them is not a digit.
int Digits(const char* text, size_t at, size_t n) {
  // -1 lies below the lower bound of every time field, so ScanXmlTime's range checks also catch
  // characters that are no digits.
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

size_t FormatXmlTime(uint32_t mark, char* out, size_t size) {
  if (out == nullptr || size < kXmlTimeTextSize) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return 0;
  }
  // A fresh writer works out the date on its first call: its `day_` starts at 0xFFFFFFFF, while
  // the largest mark gives day 49710.
  return XmlTimeWriter().Format(mark, out);
}

size_t XmlTimeWriter::Format(uint32_t mark, char* out) {
  if (mark == 0) {
    char text[kXmlFormatTimeSize];
    auto n = static_cast<size_t>(_FormatTimeGMT(text, "%Y%m%dT%H%M%S", mark));  // "(none)"
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
  }
  // Written digit by digit: yyyymmdd, then Thhmmss without its trailing "00" pairs (none at all
  // at midnight).
  auto put = [](char* at, uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
  };
  // For example, mark 1000000000 is day 11574 and second 6400, written "20010909T014640".
  const uint32_t day = mark / civil::kDay;
  if (day != day_) {
    int64_t year = 0;
    int month = 0, mday = 0;
    civil::CivilFromDays(day, &year, &month, &mday);
    put(date_, static_cast<uint32_t>(year), 4);
    put(date_ + 4, static_cast<uint32_t>(month), 2);
    put(date_ + 6, static_cast<uint32_t>(mday), 2);
    day_ = day;
  }
  std::memcpy(out, date_, sizeof date_);
  size_t n = sizeof date_;
  if (const uint32_t second = mark % civil::kDay; second != 0) {
    out[8] = 'T';
    put(out + 9, second / 3600, 2);
    put(out + 11, second / 60 % 60, 2);
    put(out + 13, second % 60, 2);
    // 12:30:00 shrinks from 15 characters to 13 ("T1230") and 10:00:00 to 11 ("T10"), while
    // 12:00:05 keeps all 15. As `second` is not 0, some pair stops the loop before it reaches the
    // 'T'.
    n = 15;
    while (out[n - 1] == '0' && out[n - 2] == '0') n -= 2;  // a pair is not "00"
  }
  out[n] = '\0';
  return n;
}

int ScanXmlTime(const char* text, uint32_t* mark) {
  if (text == nullptr || mark == nullptr) return 0;
  size_t len = std::strlen(text);
  if (len != 8 && len != 11 && len != 13 && len != 15) return 0;
  if (len > 8 && text[8] != 'T') return 0;
  int year = Digits(text, 0, 4), month = Digits(text, 4, 2), day = Digits(text, 6, 2);
  int hour = len > 8 ? Digits(text, 9, 2) : 0;
  int minute = len > 11 ? Digits(text, 11, 2) : 0;
  int second = len > 13 ? Digits(text, 13, 2) : 0;
  // The month is checked before MonthLength is called with it, so the order of these tests
  // matters.
  if (year < 1970 || year > 2106 || month < 1 || month > 12 || day < 1 ||
      day > civil::MonthLength(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return 0;
  }
  // Summed in 64 bits so that a time too late for a mark shows up instead of wrapping round.
  int64_t t = civil::DaysFromCivil(year, month, day) * civil::kDay + int64_t{hour} * 3600 +
              int64_t{minute} * 60 + second;
  // The year 2106 passes the check above, but a 32-bit mark ends at 2106-02-07 06:28:15.
  if (t > static_cast<int64_t>(UINT32_MAX)) return 0;
  *mark = static_cast<uint32_t>(t);
  return 1;
}

}  // namespace vcommon
