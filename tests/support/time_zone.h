// Tests of local time run under a zone they set themselves: POSIX rule strings, so that the
// results do not depend on the machine's zone data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testing_support {

// Central Europe: summer time from the last Sunday of March 02:00 to the last Sunday of October
// 03:00 (changes at 01:00 UTC).
inline constexpr const char* kZoneCet = "CET-1CEST,M3.5.0,M10.5.0/3";
// Moscow: UTC+3 all year, no summer time.
inline constexpr const char* kZoneMsk = "MSK-3";
// Eastern Australia: the southern summer, from the first Sunday of October to the first Sunday
// of April.
inline constexpr const char* kZoneSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
// US Eastern: second Sunday of March to the first Sunday of November.
inline constexpr const char* kZoneNewYork = "EST5EDT,M3.2.0,M11.1.0";
// A zone whose clock changes at midnight (so one day starts at 01:00), south of the equator.
inline constexpr const char* kZoneMidnight = "BRT3BRST,M10.3.0/0,M2.3.0/0";
// India: UTC+5:30, no summer time.
inline constexpr const char* kZoneIndia = "IST-5:30";

// Sets TZ for the life of the object and restores it afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The mark of a UTC reading.
inline int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

// The local reading of a mark, "YYYY-MM-DD HH:MM:SS" with "+" after it in summer time.
inline std::string LocalText(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (localtime_r(&tt, &tm) == nullptr) return "(none)";
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text) + (tm.tm_isdst > 0 ? "+" : "");
}

// The moment of a local calendar time in the zone that is set (summer time as the zone has it
// then), as seconds since 1970.
inline int64_t Local(int year, int month, int day, int hour = 0, int minute = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

}  // namespace testing_support
