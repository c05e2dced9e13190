// Marks, the local clock and their text forms, over the runtime's localtime_r and mktime.
#include "common/time/timemod.h"

#include <cstring>
#include <string>

#include "common/time/civil_time.h"

namespace vcommon {

namespace {

constexpr int64_t kLastMark = 0xFFFFFFFFll;

bool IsMark(int64_t t) { return t >= 0 && t <= kLastMark; }

int PutText(char* out, size_t size, const char* text) {
  if (out == nullptr || size == 0) return 0;
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
  return static_cast<int>(std::strlen(out));
}

// The format with the locale's date and time ("%x", "%X") replaced by the system's one fixed form
// "dd.mm.yyyy" and "HH:MM:SS", so that log texts do not change with the machine's locale.
std::string FixedForm(const char* format) {
  std::string f;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p == '%' && p[1] == 'x') {
      f += "%d.%m.%Y";
      ++p;
    } else if (*p == '%' && p[1] == 'X') {
      f += "%H:%M:%S";
      ++p;
    } else if (*p == '%' && p[1] != '\0') {
      f += p[0];
      f += p[1];
      ++p;
    } else {
      f += *p;
    }
  }
  return f;
}

// strftime of a broken-down time, or "(none)" when there is none.
int Format(char* out, size_t size, const char* format, const struct tm* tm) {
  if (out == nullptr || size == 0) return 0;
  if (tm == nullptr) return PutText(out, size, "(none)");
  if (format == nullptr) format = "";
  const std::string fixed = FixedForm(format);
  // The caller's pattern, made safe for strftime by FixedForm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  size_t n = strftime(out, size, fixed.c_str(), tm);
#pragma GCC diagnostic pop
  out[n] = '\0';  // strftime leaves the buffer undefined when the text does not fit
  return static_cast<int>(n);
}

int FormatGmt(char* out, size_t size, const char* format, time_t t) {
  struct tm tm;
  return Format(out, size, format, t > 0 && gmtime_r(&t, &tm) != nullptr ? &tm : nullptr);
}

}  // namespace

uint32_t TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t CheckTick(uint32_t t) { return TickCount() - t; }

uint32_t CheckTick_(uint32_t t) {
  uint32_t now = TickCount();
  return now >= t ? now - t : t - now;
}

int CompleteYear(int year) {
  if (year >= 0 && year < 70) return year + 2000;
  if (year >= 70 && year < 1900) return year + 1900;
  return year;
}

mrk MakeSec(int year, int month, int day, int hour, int minute, int second) {
  return MakeSec2(year, month, day, hour, minute, second, -1);
}

mrk MakeSec2(int year, int month, int day, int hour, int minute, int second, int summer) {
  // The year is completed before a month of 13..24 carries into it, so that (69, 13) is January
  // 2070 and not January 1970.
  year = CompleteYear(year);
  if (month > 12) {
    month -= 12;
    year += 1;
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = summer == 0 || summer == 1 ? summer : -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) || !IsMark(t)) return 0;
  return static_cast<mrk>(t);
}

mrk MakeSecGMT(int year, int month, int day, int hour, int minute, int second) {
  if (year >= 0 && year < 70) {
    year += 2000;
  } else if (year >= 70 && year <= 206) {
    year += 1900;
  }
  if (month < 1 || month > 24) return 0;
  if (month > 12) {
    month -= 12;
    year += 1;
  }
  if (year < 1970 || year > 2106) return 0;
  // The day number is 16 bits wide, which holds every day up to 2149.
  const int64_t days = static_cast<uint16_t>(civil::DaysFromCivil(year, month, day));
  const int64_t t = days * civil::kDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return IsMark(t) ? static_cast<mrk>(t) : 0;
}

int FormatTime(char* out, const char* format, time_t t) {
  struct tm tm;
  return Format(out, kFormatTimeSize, format,
                t >= 0 && localtime_r(&t, &tm) != nullptr ? &tm : nullptr);
}

int FormatTimeGMT(char* out, const char* format, time_t t) {
  return FormatGmt(out, kFormatTimeSize, format, t);
}

int _FormatTimeGMT(char* out, const char* format, time_t t) {
  return FormatGmt(out, kXmlFormatTimeSize, format, t);
}

int CheckShift(time_t t) {
  int64_t now = 0, before = 0;
  if (!civil::LocalWall(t, &now) || !civil::LocalWall(int64_t{t} - 3600, &before)) return -100;
  switch (now - before) {
    case 0: return 1;
    case 3600: return 0;
    case 7200: return -1;
    default: return -100;
  }
}

int Is2SummerDay(int day, int month, int year) {
  const int64_t midnight = civil::DaysFromCivil(CompleteYear(year), month, day) * civil::kDay;
  int64_t start = 0, end = 0;
  if (!civil::LocalInstant(midnight, civil::Fold::kEarlier, &start) ||
      !civil::LocalInstant(midnight + civil::kDay, civil::Fold::kEarlier, &end)) {
    return -1;
  }
  if (end - start >= civil::kDay) return -1;
  for (int h = 0; h < 24; ++h) {
    int64_t wall = 0;
    if (!civil::LocalWall(start + int64_t{h} * 3600, &wall)) return -1;
    if (wall - midnight != int64_t{h} * 3600) return h;
  }
  return -1;
}

time_t mktime2(struct tm* tm) { return tm == nullptr ? static_cast<time_t>(-1) : mktime(tm); }

struct tm* localtime2(const time_t* t) {
  thread_local struct tm tm;
  return t == nullptr ? nullptr : localtime_r(t, &tm);
}

int std_diff(time_t a, time_t b) { return static_cast<int>((int64_t{b} - a) / 3600); }
int vstd_diff(time_t a, time_t b) { return static_cast<int>((int64_t{b} - a) / 900); }

}  // namespace vcommon
