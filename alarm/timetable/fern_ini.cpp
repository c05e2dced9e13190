// The timetable tables: when a timetable is active, lookups, the value forms of the file and the
// alarm services' clock.
#include "alarm/timetable/fern_ini.h"

#include <cstdio>
#include <ctime>

#include "common/base/thread_log.h"
#include "host/life/host.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

// Answers what is asked of a loaded timetable: whether it is active at a moment and which user
// entry has a number. It also turns the file's zone, date and time texts into numbers, and
// supplies the current time through a replaceable function pointer that AlarmNow calls.
uint32_t SystemClock() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

std::atomic<uint32_t (*)()> AlarmClock{SystemClock};

uint32_t AlarmNow() { return AlarmClock.load()(); }

bool _falrgroup::Active(DTValue t) const {
  if (first == 0 || !DTValid(first) || !DTValid(t) || daymap.empty()) return false;
  if (t < first || t >= end) return false;
  const int64_t day = (int64_t{t} - first) / 86400;
  // Keeps the bit test inside the map, since end may lie further from first than the map reaches;
  // four bytes cover days 0 to 31.
  if (day >= static_cast<int64_t>(daymap.size()) * 8) return false;
  return BitTst(daymap.data(), static_cast<int>(day)) != 0;
}

FernIni::FernIni() : warn([](const std::string& text) { DebugMsg("%s", text.c_str()); }) {}

void FernIni::FreeAlrDef() {
  Users.clear();
  UsrEntry.clear();
  TimeTbl.clear();
}

const _falrentry* FernIni::SeekAlrEntry(int32_t number) const {
  for (const _falrentry& e : UsrEntry) {
    if (e.number == number) return &e;
  }
  return nullptr;
}

int GetZONE(const char* text, uint32_t* start, uint32_t* end) {
  int h1 = 0, m1 = 0, h2 = 0, m2 = 0;
  if (text == nullptr || std::sscanf(text, "%d:%d-%d:%d", &h1, &m1, &h2, &m2) != 4) {
    *start = 0;
    *end = kFullDayEnd;
    return 0;
  }
  *start = static_cast<uint32_t>(h1 * 3600 + m1 * 60);
  *end = static_cast<uint32_t>(h2 * 3600 + m2 * 60);
  return 1;
}

int GetDATE(const char* text, DTValue* date, DTValue today) {
  int day = 1, month = 0, year = 0;
  if (text == nullptr) {
    *date = today;
    return 0;
  }
  if (std::sscanf(text, "%d/%d/%d", &day, &month, &year) != 3) {
    // The failed three-part scan has already stored 03/09 as day 3, month 9, so day is put back to
    // 1 before the text is read as month 3, year 9.
    day = 1;
    if (std::sscanf(text, "%d/%d", &month, &year) != 2) {
      *date = today;
      return 0;
    }
  }
  // Both steps can apply to one year: 9 becomes 109, then 2009, while 50 becomes 1950.
  if (year < 50) year += 100;
  if (year < 1900) year += 1900;
  *date = DTDefDate(day, month, year);
  return 1;
}

int GetTIME(const char* text, int* hour, int* minute, int* second) {
  if (text == nullptr) return 0;
  if (std::sscanf(text, "%d:%d:%d", hour, minute, second) == 3) return 1;
  if (std::sscanf(text, "%d:%d", hour, minute) == 2) {
    *second = 0;
    return 1;
  }
  return 0;
}

}  // namespace alarms
