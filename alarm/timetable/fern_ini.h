// The alarm timetable file: a plain text file, edited by the operator, that says who is notified
// of an alarm message, through which medium and when. The alarm manager reads it once at its
// start (and again on a reload request while no job is live); the media read the user entries.
//
// Lines (keys without regard to case, values as written; ';' starts a comment):
//   WHENSHUTDOWN=n                     severity digit of the host's shutdown journal line
//   USRID=n NAME=text                  a person
//   SEQ=n USRID= MEDIA= LINK= MODEM= RETRY= AFTER= WORKZONE=HH:MM-HH:MM
//                                      a user entry: how one person is reached
//   GROUP=n|ALL VON=|START= BIS=|DAYS= WEEKDAYS= SEQ= SEQ= ...
//                                      a timetable: the days it is active and its escalation order
// Every warning goes to the thread log and the reading goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/time/dtvalue.h"

namespace alarms {

// Medium indexes of a user entry (rows of the alarm manager's media table).
inline constexpr int kMediumVoice = 1;
inline constexpr int kMediumFax = 2;
inline constexpr int kMediumMail = 3;
inline constexpr int kMediumPager = 4;
inline constexpr int kMediumNetSend = 5;
inline constexpr int kMediumSpeaker = 6;
inline constexpr int kMediumSmsGsm = 7;
inline constexpr int kMediumScript = 8;

inline constexpr int kMaxSeq = 16;           // user entries of one timetable
inline constexpr int kMaxLineItems = 19;     // KEY=VALUE items of one line
inline constexpr int kLineBuffer = 512;      // a longer line is cut and its rest read as the next
inline constexpr uint32_t kFullDayEnd = 86399;

struct _falruser {
  int32_t number = 0;  // USRID
  std::string name;    // NAME, at most 15 characters
};

struct _falrentry {
  int32_t number = 0;           // SEQ
  int32_t user = 0;             // USRID (0 when not given)
  int32_t medium = 0;           // medium index (0 when not given: no medium, each attempt ends 100)
  std::string link;             // LINK: the medium's address
  int32_t modem = 0;            // MODEM: TB_Modems.ModId for FAX and PAGER
  uint32_t zone_start = 0;      // WORKZONE, seconds after local midnight, both inclusive; a start
  uint32_t zone_end = kFullDayEnd;  // after the end is an overnight zone
  int32_t retries = 3;          // RETRY
  int32_t pause = 300;          // AFTER, in seconds
};

struct _falrgroup {
  int32_t group = 0;            // alarm group, -1 for ALL
  vcommon::DTValue first = 0;   // local midnight of the first day, 0 when absent
  vcommon::DTValue end = 0;     // local midnight after the last day (exclusive), 0 when absent
  uint8_t weekdays = 0xFF;      // bit 0x80 >> k for weekday k (0 Sunday)
  std::vector<unsigned char> daymap;  // bit k: the day first + k is active
  bool daymap_from_days = false;      // DAYS gave the map (its length in days below)
  int32_t days = 0;
  int32_t nseq = 0;
  int32_t seq[kMaxSeq] = {};    // user-entry numbers: the escalation order

  // Active at the local wall-clock value t: first <= t < end and the day's bit set. A timetable
  // with an invalid or missing first day is never active.
  bool Active(vcommon::DTValue t) const;
};

// The clock of the alarm services (time marks): the real time unless a test sets another.
extern std::atomic<uint32_t (*)()> AlarmClock;
uint32_t AlarmNow();

// The three tables of one timetable file and its reader.
class FernIni {
 public:
  FernIni();

  // Reads the file named by the key INI of the parameter string (the last such item after the
  // first, at most 127 characters, made absolute into FAlrmIniFile). 1 once the file was read,
  // however many lines were refused; 0 without an INI item or when the file cannot be opened.
  int InitFernAlarm(const char* param);
  // Interprets one line: 1 accepted, 0 refused.
  int ObtStr1(const char* line);
  // Empties the three tables.
  void FreeAlrDef();
  // The user entry with that SEQ number, or NULL.
  const _falrentry* SeekAlrEntry(int32_t number) const;

  std::vector<_falruser> Users;
  std::vector<_falrentry> UsrEntry;
  std::vector<_falrgroup> TimeTbl;
  std::string FAlrmIniFile;
  // Where the warnings go: the thread log unless a test catches them.
  std::function<void(const std::string&)> warn;

 private:
  void Warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  _falrentry* Entry(int32_t number);
  _falruser* User(int32_t number);
  void SeqKey(_falrentry* e, const char* key, const char* value);
  void GroupKey(_falrgroup* g, const char* key, const char* value);
  int CompleteGroup(_falrgroup* g);
};

// "%d:%d-%d:%d" -> 1 with the zone's start and end seconds; else 0 with the full day.
int GetZONE(const char* text, uint32_t* start, uint32_t* end);
// "%d/%d/%d" day/month/year, or "%d/%d" month/year with day 1 -> 1 and the local midnight of
// that day (DT_INVALID for a year past 2037); else 0 and `today`. Years below 50 count from 2000,
// other years below 1900 from 1900.
int GetDATE(const char* text, vcommon::DTValue* date, vcommon::DTValue today);
// "%d:%d:%d" or "%d:%d" (seconds 0) -> 1; else 0.
int GetTIME(const char* text, int* hour, int* minute, int* second);

}  // namespace alarms
