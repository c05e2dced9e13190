// The answer's header list.
#include "web/server/header.h"

#include <strings.h>

#include <cstdio>

namespace webserver {

// Escapes text byte by byte (a line feed becomes %0A, while '%' itself stays) and keeps the header
// entries in a fixed array, which Add and Get search from the front.
std::string HeadText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

int header::Add(const char* name, const char* value) {
  if (name == nullptr) return 0;
  if (value == nullptr) value = "";
  for (int i = 0; i < count_; ++i) {
    // Compares 31 characters at most, the length a stored name is cut to, so a longer name finds
    // its own entry again.
    if (strncasecmp(entries_[i].name, name, sizeof entries_[i].name - 1) == 0) {
      std::snprintf(entries_[i].value, sizeof entries_[i].value, "%s", value);
      return 1;
    }
  }
  // Checked after the search: a full list still takes new values for names it has.
  if (count_ == kEntries) return 0;
  Entry& e = entries_[count_++];
  std::snprintf(e.name, sizeof e.name, "%s", name);
  std::snprintf(e.value, sizeof e.value, "%s", value);
  return 1;
}

int header::AddI(const char* name, long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  return Add(name, text);
}

const char* header::Get(const char* name) const {
  for (int i = 0; i < count_; ++i) {
    if (strncasecmp(entries_[i].name, name, sizeof entries_[i].name - 1) == 0) return entries_[i].value;
  }
  return nullptr;
}

}  // namespace webserver
