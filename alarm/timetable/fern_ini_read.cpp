// Reading the timetable file: its lines, the kinds of line and their keys, and the completion of
// a timetable's day map.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "alarm/text/alarm_text.h"
#include "alarm/timetable/fern_ini.h"
#include "common/base/files.h"
#include "common/base/keyval.h"
#include "host/life/host.h"

using namespace vcommon;
using namespace vhost;

namespace alarms {

namespace {

// Fills the timetable tables from a text file. InitFernAlarm finds the file's name in the
// parameter string and hands each line that is neither empty nor a comment to ObtStr1, whose first
// item selects the record and whose later items are applied to it by key. A GROUP line ends in
// CompleteGroup, which derives the day map that Active reads. Reading adds to the tables and never
// empties them, so a fresh load needs FreeAlrDef first.
constexpr size_t kIniNameMax = 127;
constexpr size_t kIniPathMax = 255;
constexpr size_t kUserNameMax = 15;

DTValue Today() { return DTGetDate(ToLocal(static_cast<time_t>(AlarmNow()))); }

struct MediumName {
  const char* name;
  int index;
};
constexpr MediumName kMediaNames[] = {{"FAX", kMediumFax},         {"VOICE", kMediumVoice},
                                      {"MAIL", kMediumMail},       {"PAGER", kMediumPager},
                                      {"NETSEND", kMediumNetSend}, {"SMSGSM", kMediumSmsGsm},
                                      {"SPEAK", kMediumSpeaker},   {"SCRIPT", kMediumScript}};

// Splits a line into at most kMaxLineItems items. Returns the item count, -1 when an item has no
// '=' (the items before it stay readable); sets *cut when items past the limit were dropped.
int SplitLine(char* text, keyval (&items)[kMaxLineItems + 1], bool* cut) {
  *cut = false;
  int n = Syntax(text, items);
  if (n >= 0) return n;
  // A negative result does not tell an item without '=' from a full array. Counting keys up to the
  // null one does: 19 means the array was filled and the rest dropped.
  int parsed = 0;
  while (items[parsed].key != nullptr) ++parsed;
  if (parsed == kMaxLineItems) {
    *cut = true;
    return parsed;
  }
  return -1;
}

}  // namespace

void FernIni::Warn(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Calling an empty std::function would throw, so without a receiver the warning is dropped.
  if (warn) warn(text);
}

// Finds the entry or appends one with the default values, so a second line with the same SEQ
// number updates the first. The pointer holds only until the next append, which may move the
// vector's elements.
_falrentry* FernIni::Entry(int32_t number) {
  for (_falrentry& e : UsrEntry) {
    if (e.number == number) return &e;
  }
  UsrEntry.emplace_back();
  UsrEntry.back().number = number;
  return &UsrEntry.back();
}

_falruser* FernIni::User(int32_t number) {
  for (_falruser& u : Users) {
    if (u.number == number) return &u;
  }
  Users.emplace_back();
  Users.back().number = number;
  return &Users.back();
}

int FernIni::InitFernAlarm(const char* param) {
  std::string copy = param != nullptr ? param : "";
  keyval items[64];
  Syntax(copy.data(), items);
  const char* ini = nullptr;
  // Starts at 1 because the first item is never taken as the file name, and runs on after a match
  // so that the last INI wins.
  for (int i = 1; items[0].key != nullptr && items[i].key != nullptr; ++i) {
    if (std::strcmp(items[i].key, "INI") == 0) ini = items[i].val;
  }
  if (ini == nullptr) return 0;
  const std::string name = std::string(ini).substr(0, kIniNameMax);
  std::error_code ec;
  std::string path = std::filesystem::absolute(name, ec).string();
  if (ec) path = name;
  // Stored before the file is opened, so the path can still be read after a failed open.
  FAlrmIniFile = path.substr(0, kIniPathMax);
  const int fd = ::open(FAlrmIniFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[kLineBuffer];
  int n;
  while ((n = ReadStr(fd, line, sizeof line)) >= 0) {
    if (n == 0 || line[0] == ';') continue;
    if (ObtStr1(line) == 0) Warn("%s: can't processing string '%s'", name.c_str(), line);
  }
  ::close(fd);
  return 1;
}

int FernIni::ObtStr1(const char* line) {
  char text[kLineBuffer];
  // The splitter needs writable text, so it works on a copy; a null line becomes an empty one and
  // is refused below.
  std::snprintf(text, sizeof text, "%s", line != nullptr ? line : "");
  keyval items[kMaxLineItems + 1];
  bool cut = false;
  const int n = SplitLine(text, items, &cut);
  if (items[0].key == nullptr) return 0;  // no first item, or it has no '='
  const char* kind = items[0].key;
  const char* value = items[0].val;
  // A broken later item leaves the record that the first item selects, with none of its keys.
  const bool apply = n > 0;
  if (cut) Warn("%s=%s  - more than %d items in a line, the rest ignored", kind, value, kMaxLineItems);

  if (std::strcmp(kind, "WHENSHUTDOWN") == 0) {
    ::WhenShutdown = std::atoi(value);
    return 1;
  }
  if (std::strcmp(kind, "USRID") == 0) {
    const int32_t number = std::atoi(value);
    _falruser* u = User(number);
    for (int i = 1; apply && items[i].key != nullptr; ++i) {
      if (std::strcmp(items[i].key, "NAME") == 0) {
        // Counts characters, not bytes: 15 Cyrillic letters are kept although they take 30 bytes
        // in UTF-8.
        u->name = CutChars(items[i].val, kUserNameMax);
      } else {
        Warn("AlarmManager: USRID=%d  - Unsupported key %s", number, items[i].key);
      }
    }
    return 1;
  }
  if (std::strcmp(kind, "SEQ") == 0) {
    _falrentry* e = Entry(std::atoi(value));
    for (int i = 1; apply && items[i].key != nullptr; ++i) SeqKey(e, items[i].key, items[i].val);
    return 1;
  }
  if (std::strcmp(kind, "GROUP") == 0) {
    // Appended without a search, so one group may have several timetables. A line that
    // CompleteGroup refuses also stays in the table, but is never active: its first day is 0 or
    // its day map is empty.
    TimeTbl.emplace_back();
    _falrgroup* g = &TimeTbl.back();
    g->group = std::strcmp(value, "ALL") == 0 ? -1 : std::atoi(value);
    for (int i = 1; apply && items[i].key != nullptr; ++i) GroupKey(g, items[i].key, items[i].val);
    return CompleteGroup(g);
  }
  return 0;
}

void FernIni::SeqKey(_falrentry* e, const char* key, const char* value) {
  if (std::strcmp(key, "LINK") == 0) {
    e->link = value;
  } else if (std::strcmp(key, "MODEM") == 0) {
    e->modem = std::atoi(value);
  } else if (std::strcmp(key, "RETRY") == 0) {
    e->retries = std::atoi(value);
  } else if (std::strcmp(key, "AFTER") == 0) {
    // The file gives minutes and the entry holds seconds: AFTER=2 becomes 120.
    e->pause = std::atoi(value) * 60;
  } else if (std::strcmp(key, "USRID") == 0) {
    e->user = std::atoi(value);
  } else if (std::strcmp(key, "WORKZONE") == 0) {
    if (GetZONE(value, &e->zone_start, &e->zone_end) == 0) {
      Warn("ENTRY=%d  - WORKZONE value (HH:MM-HH:MM) not correct. Set to full  day", e->number);
    } else if (e->zone_start > e->zone_end) {
      Warn("ENTRY=%d  - WORKZONE=%s crosses midnight: active from its start to its end on the "
           "next day", e->number, value);
    }
  } else if (std::strcmp(key, "MEDIA") == 0) {
    for (const MediumName& m : kMediaNames) {
      if (std::strcmp(value, m.name) == 0) {
        e->medium = m.index;
        return;
      }
    }
    Warn("ENTRY=%d - unknown MEDIA=%s (can be FAX,VOICE,MAIL,PAGER,NET,SPEAK,ZUL). Set to FAX",
         e->number, value);
    // Only an unknown name falls back to FAX; an entry without a MEDIA key keeps medium 0.
    e->medium = kMediumFax;
  } else {
    Warn("ENTRY=%d  - Unsupported key %s", e->number, key);
  }
}

void FernIni::GroupKey(_falrgroup* g, const char* key, const char* value) {
  if (std::strcmp(key, "DAYS") == 0) {
    const size_t length = std::strlen(value);
    // One byte more than the whole eights, so the map is never empty, even for an empty value.
    // DAYS=011 takes one byte with bits 1 and 2 set: the second and third days.
    g->daymap.assign(length / 8 + 1, 0);
    for (size_t k = 0; k < length; ++k) {
      if (value[k] != '0') BitSet(g->daymap.data(), static_cast<int>(k));
    }
    g->daymap_from_days = true;
    g->days = static_cast<int32_t>(length);
  } else if (std::strcmp(key, "VON") == 0 || std::strcmp(key, "START") == 0) {
    // A refused date still stores the current day, so the line stays usable and VON=bad does not
    // count as absent.
    if (GetDATE(value, &g->first, Today()) == 0) {
      Warn("GROUP=%d  - invalid %s=%s (DD/MM/YY). Set to current day", g->group, key, value);
    }
  } else if (std::strcmp(key, "BIS") == 0) {
    if (GetDATE(value, &g->end, Today()) == 0) {
      Warn("GROUP=%d  - invalid BIS=%s (DD/MM/YY). Set to current day", g->group, value);
    }
  } else if (std::strcmp(key, "SEQ") == 0) {
    if (g->nseq >= kMaxSeq) {
      Warn("GROUP=%d  - SEQ limit is %d, ignored", g->group, kMaxSeq);
    } else {
      g->seq[g->nseq++] = std::atoi(value);
    }
  } else if (std::strcmp(key, "WEEKDAYS") == 0) {
    // Clears the default of all days first, so weekdays without a digit are off. Reading stops at
    // the first character that is not a digit; 0111110 gives 0x7C, Monday to Friday.
    g->weekdays = 0;
    for (int k = 0; k < 7 && value[k] >= '0' && value[k] <= '9'; ++k) {
      if (value[k] != '0') g->weekdays |= static_cast<uint8_t>(0x80 >> k);
    }
  } else {
    Warn("GROUP=%d  - Unsupported key %s", g->group, key);
  }
}

int FernIni::CompleteGroup(_falrgroup* g) {
  if (g->first == 0) {
    Warn("GROUP=%d  - VON-key absent", g->group);
    return 0;
  }
  // DAYS wins over BIS and WEEKDAYS: its map is kept as it is and end is recomputed, so
  // VON=01/01/05 DAYS=011 ends at midnight of 4 January.
  if (g->daymap_from_days) {
    // Summed in 64 bits, because a late first day plus many days can pass the 32-bit range; the
    // result is then held at INT32_MAX.
    const int64_t end = int64_t{g->first} + int64_t{g->days} * 86400;
    g->end = end > INT32_MAX ? INT32_MAX : static_cast<DTValue>(end);
    return 1;
  }
  if (g->end == 0) {
    Warn("GROUP=%d  - BIS-key absent", g->group);
    return 0;
  }
  // Unsigned, as the file has always been read: a BIS before VON gives a long map of a
  // timetable that is never active.
  const uint32_t n = (static_cast<uint32_t>(g->end) - static_cast<uint32_t>(g->first)) / 86400;
  g->daymap.assign(n / 8 + 1, 0);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t day = static_cast<uint32_t>(g->first) + k * 86400;
    // Bit k stands for the day k days after VON, and BIS itself gets none. From 01/03/09 to
    // 01/04/09 n is 31; with mask 0x7C, bit 0, a Sunday, stays clear and bits 1 to 5 are set.
    if (g->weekdays & (0x80 >> Tm2DayOfWeek(day))) BitSet(g->daymap.data(), static_cast<int>(k));
  }
  return 1;
}

}  // namespace alarms
