// Date expressions of query documents, job options, report keys and web pages.
#include "platform/core/base/scan_date.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "common/time/civil_time.h"
#include "common/base/thread_log.h"
#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

// Turns a date expression into a 32-bit time mark. ScanDateAt trims and upper-cases the text, then
// tries whole keywords, counted keywords and finally a date, where eight leading digits choose the
// UTC form and everything else the local one. Both date parsers fill a Fields, which is checked
// once for calendar validity before it becomes seconds. Failures go through Refuse, which logs a
// reason and yields 0; "19700101" also gives 0, so the result alone does not tell the two apart.
constexpr size_t kMaxText = 63;

// Reads 1..max_digits decimal digits at *p; false when there is none.
bool Number(std::string_view s, size_t* p, size_t max_digits, int* value) {
  size_t start = *p;
  int v = 0;
  while (*p < s.size() && *p - start < max_digits && std::isdigit(static_cast<unsigned char>(s[*p]))) {
    v = v * 10 + (s[(*p)++] - '0');
  }
  // A digit left over after max_digits fails the read, so "123" as a two-digit month is refused
  // and not split into 12 and 3. *value stays unwritten on failure, though *p may have moved.
  if (*p == start || (*p < s.size() && std::isdigit(static_cast<unsigned char>(s[*p])))) return false;
  *value = v;
  return true;
}

bool Keyword(std::string_view upper, std::string_view word, int* count) {
  if (upper.substr(0, word.size()) != word) return false;
  size_t p = word.size();
  // The count must follow at once and end the text: "DAY7" gives 7, while "DAY" and "DAY 7" fail.
  // Six digits always fit an int.
  return upper.size() > p && Number(upper, &p, 6, count) && p == upper.size();
}

struct Fields {
  // The defaults complete a shortened date: "2024" means 1 January 2024, 00:00:00.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool Valid() const {
    // The month is checked before MonthLength uses it. The year limit is coarse, as marks end
    // early in 2106; ScanDateAt tests the exact range.
    return year >= 1970 && year <= 2106 && month >= 1 && month <= 12 && day >= 1 &&
           day <= civil::MonthLength(year, month) && hour <= 23 && minute <= 59 && second <= 59;
  }
  // Counts the seconds of the clock reading without any zone: the UTC form uses it as the mark,
  // the local form passes it through LocalInstant.
  int64_t Wall() const {
    return civil::DaysFromCivil(year, month, day) * civil::kDay + hour * 3600 + minute * 60 +
           second;
  }
};

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The caller must have checked that both characters exist and are digits.
int Pair(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// The XML documents' time text: yyyymmdd, then optionally 'T' and hh, hhmm or hhmmss (UTC).
bool CompactText(std::string_view s, Fields* f) {
  if (s.size() < 8 || !IsDigits(s.substr(0, 8))) return false;
  f->year = Pair(s, 0) * 100 + Pair(s, 2);
  f->month = Pair(s, 4);
  f->day = Pair(s, 6);
  if (s.size() == 8) return true;
  std::string_view time = s.substr(9);
  // Whole pairs are required, so "T093" fails; a bare "T" leaves an empty time and means midnight.
  if (s[8] != 'T' || time.size() > 6 || time.size() % 2 != 0 || !IsDigits(time)) return false;
  int* parts[3] = {&f->hour, &f->minute, &f->second};
  for (size_t i = 0; i * 2 < time.size(); ++i) *parts[i] = Pair(time, i * 2);
  return true;
}

// yyyy[S mm[S dd[Thh[:mm[:ss]]]]] with one separator S of '/', '-', '.' (local time).
bool LocalDate(std::string_view s, Fields* f) {
  size_t p = 0;
  if (s.size() < 4 || !IsDigits(s.substr(0, 4))) return false;
  if (!Number(s, &p, 4, &f->year) || p != 4) return false;
  if (p == s.size()) return true;
  const char sep = s[p];
  if (sep != '/' && sep != '-' && sep != '.') return false;
  ++p;
  if (!Number(s, &p, 2, &f->month)) return false;
  if (p == s.size()) return true;
  // The second separator must equal the first: "2024-03/31" is refused.
  if (s[p++] != sep || !Number(s, &p, 2, &f->day)) return false;
  if (p == s.size()) return true;
  if (s[p++] != 'T' || !Number(s, &p, 2, &f->hour)) return false;
  if (p < s.size() && (s[p++] != ':' || !Number(s, &p, 2, &f->minute))) return false;
  if (p < s.size() && (s[p++] != ':' || !Number(s, &p, 2, &f->second))) return false;
  return p == s.size();
}

uint32_t Refuse(const char* text, const char* why) {
  DebugMsg("ScanDate(\"%.*s\"): %s", static_cast<int>(kMaxText), text == nullptr ? "" : text, why);
  return 0;
}

}  // namespace

namespace vcore {

uint32_t ScanDateAt(const char* text, uint32_t now) {
  if (text == nullptr) return Refuse(text, "no text");
  // At most 64 bytes are looked at, enough to tell that a text is too long. Surrounding blanks
  // count, because trimming comes later.
  const size_t length = strnlen(text, kMaxText + 1);
  if (length > kMaxText) return Refuse(text, "text too long");
  std::string upper = vos::UpperAscii(vos::Trim(std::string_view(text, length)));

  int n = 0;
  if (upper == "CURRENT") return now;
  if (upper == "CURDAY") return ReduceSecond(now, 1, 0);
  if (upper == "LASTDAY") return ReduceSecond(now, 1, -1);
  if (upper == "LASTMON") return ReduceSecond(now, 2, -1);
  if (Keyword(upper, "DAY", &n)) return ReduceSecond(now, 1, -n);
  if (Keyword(upper, "MONTH", &n)) return ReduceSecond(now, 2, -n);

  Fields f;
  int64_t t = 0;
  // The choice is final: a text with eight leading digits that fails as the UTC form is not tried
  // as a local date.
  if (upper.size() >= 8 && IsDigits(std::string_view(upper).substr(0, 8))) {
    if (!CompactText(upper, &f) || !f.Valid()) return Refuse(text, "not a time text");
    t = f.Wall();
  } else {
    if (!LocalDate(upper, &f) || !f.Valid()) return Refuse(text, "not a date expression");
    // A local time that occurs twice when the clock goes back is taken as its earlier instant.
    if (!civil::LocalInstant(f.Wall(), civil::Fold::kEarlier, &t)) return Refuse(text, "no local time");
  }
  // Valid fields can still miss the range: 1970-01-01 00:00 in a zone one hour east of UTC is
  // -3600.
  if (t < 0 || t > 0xFFFFFFFFll) return Refuse(text, "outside the range of time marks");
  return static_cast<uint32_t>(t);
}

}  // namespace vcore

uint32_t ScanDate(const char* text) { return vcore::ScanDateAt(text, static_cast<uint32_t>(time(nullptr))); }
