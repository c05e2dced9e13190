// The answer's header list.
#include "web/server/header.h"

#include <strings.h>

#include <cstdio>

namespace webserver {

int header::Add(const char* name, const char* value) {
  if (name == nullptr) return 0;
  if (value == nullptr) value = "";
  for (int i = 0; i < count_; ++i) {
    if (strncasecmp(entries_[i].name, name, sizeof entries_[i].name - 1) == 0) {
      std::snprintf(entries_[i].value, sizeof entries_[i].value, "%s", value);
      return 1;
    }
  }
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
