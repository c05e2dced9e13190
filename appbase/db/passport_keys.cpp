// Keys of passports and other KEY=VALUE records, the quote filter of SQL texts, and commands for
// the core's main thread (see volmora_db.h).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "appbase/db/volmora_db.h"

using namespace vcommon;

namespace vapp {

namespace {

struct Prefix {
  const char* text;
  int kind;
};
// Prefixes are compared without regard to case. As each ends with a dot, none is the start of
// another and the order of the table does not matter.
constexpr Prefix kPrefixes[] = {{"SPS.", -1},  {"ADSU.", -2}, {"STANC.", -3}, {"MODEM.", -4}, {"USER.", -5},
                                {"DIM.", -6},  {"VPLC.", -7}, {"RMATR.", -8}, {"ALARM.", -9}};
constexpr size_t kRecordSize = 4096;
constexpr size_t kValueSize = 512;

// `size` matters for 'S' alone; for the other types `out` must point to a variable of exactly the
// type written here.
int Convert(const char* value, char type, void* out, size_t size) {
  switch (type) {
    case 'C': *static_cast<char*>(out) = value[0]; return 0;
    case 'D': *static_cast<double*>(out) = std::strtod(value, nullptr); return 0;
    case 'F': *static_cast<float*>(out) = std::strtof(value, nullptr); return 0;
    case 'I': *static_cast<uint32_t*>(out) = static_cast<uint32_t>(std::strtoul(value, nullptr, 10)); return 0;
    case 'S':
      if (size > 0) {
        // One byte is kept for the terminator: a 24-byte field takes at most 23 bytes of the
        // value.
        size_t n = std::min(std::strlen(value), size - 1);
        std::memcpy(out, value, n);
        static_cast<char*>(out)[n] = '\0';
      }
      return 0;
    default: return -4;
  }
}

}  // namespace

int GetKey(const char* record, const char* key, char type, void* out, size_t size) {
  if (record == nullptr || key == nullptr || out == nullptr) return -3;
  char value[kValueSize];
  if (StrGetKey(record, key, value, sizeof value) == 0) return -3;
  return Convert(value, type, out, size);
}

// The prefix selects the kind of record and is stripped from the key: "DIM.CODE" looks up CODE in
// kind -6. Without a known prefix the whole key is looked up in kind -1.
int GetSPS_key(uint32_t oid, const char* key, char type, void* out, size_t size) {
  if (key == nullptr) return -3;
  int kind = -1;
  for (const Prefix& p : kPrefixes) {
    if (strncasecmp(key, p.text, std::strlen(p.text)) == 0) {
      kind = p.kind;
      key += std::strlen(p.text);
      break;
    }
  }
  char record[kRecordSize];
  // An empty record gives -2, which callers can tell from the -3 of a key missing in an existing
  // record.
  if (GetSPS(oid, kind, record, sizeof record) <= 1) return -2;
  return GetKey(record, key, type, out, size);
}

// Replaces one character by one, so the length stays the same and the text can be edited in place.
// Returns the number of replacements.
int ChkStr(char* text) {
  if (text == nullptr) return 0;
  int n = 0;
  for (char* p = text; *p; ++p) {
    if (*p == '\'') {
      *p = '"';
      ++n;
    } else if (*p == '%') {
      *p = '#';
      ++n;
    }
  }
  return n;
}

int ExecuteStr(int code, const char* format, ...) {
  if (format == nullptr) return 0;
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return 0;  // a cut command could do harm
  return Send2MainThread(nullptr, text, 0, code);
}

}  // namespace vapp
