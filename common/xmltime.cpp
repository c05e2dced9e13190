// Time texts of the XML documents, always in UTC.
#include "common/xmltime.h"

#include <cstring>
#include <ctime>

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, or the table is read out of bounds; ScanXmlTime tests the month
  // before it calls this.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The digits text[at .. at + n - 1] as a number; -1 when one of them is not a digit.
int Digits(const char* text, size_t at, size_t n) {
  // Does not look for the end of the text: ScanXmlTime fixes the length before it reads digits.
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

size_t FormatXmlTime(uint32_t mark, char* out, size_t size) {
  // The full size is demanded even when the result would be short; a smaller buffer gets "" and
  // the result 0.
  if (out == nullptr || size < kXmlTimeTextSize) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return 0;
  }
  if (mark == 0) {
    std::strcpy(out, "(none)");
    return 6;
  }
  time_t t = static_cast<time_t>(mark);
  struct tm tm {};
  gmtime_r(&t, &tm);
  size_t n = std::strftime(out, size, "%Y%m%dT%H%M%S", &tm);
  // The time part is out[9..14]: drop "00" pairs from its end, then a lone 'T'.
  while (n > 9 && out[n - 1] == '0' && out[n - 2] == '0') n -= 2;
  // Noon on 5 March 2024 shrinks from "20240305T120000" to "20240305T12"; midnight loses all three
  // pairs and then the 'T', leaving "20240305".
  if (n == 9) n = 8;
  out[n] = '\0';
  return n;
}

int ScanXmlTime(const char* text, uint32_t* mark) {
  if (text == nullptr || mark == nullptr) return 0;
  size_t len = std::strlen(text);
  // These are the lengths FormatXmlTime gives for a date alone, with hours, with minutes and with
  // seconds. Its "(none)" has 6 characters and is refused.
  if (len != 8 && len != 11 && len != 13 && len != 15) return 0;
  if (len > 8 && text[8] != 'T') return 0;
  int year = Digits(text, 0, 4), month = Digits(text, 4, 2), day = Digits(text, 6, 2);
  // Parts left out count as 0, and a non-digit gives -1, which the range test below refuses.
  int hour = len > 8 ? Digits(text, 9, 2) : 0;
  int minute = len > 11 ? Digits(text, 11, 2) : 0;
  int second = len > 13 ? Digits(text, 13, 2) : 0;
  if (year < 1970 || year > 2106 || month < 1 || month > 12 || day < 1 ||
      day > MonthLength(month, year) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return 0;
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  int64_t t = static_cast<int64_t>(timegm(&tm));
  // The year test lets all of 2106 through, but 32 bits end on 7 February 2106 at 06:28:15, so
  // later times fail here.
  if (t < 0 || t > static_cast<int64_t>(UINT32_MAX)) return 0;
  *mark = static_cast<uint32_t>(t);
  return 1;
}
