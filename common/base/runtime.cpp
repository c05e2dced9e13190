// Runtime-library helpers.
#include "common/base/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vcommon {

// Thin helpers over the C library that do not call each other and differ in who owns the result.
// strupc hands back its own argument and BuildCommandLine a malloc block. GMTime returns storage
// that the next call on the same thread overwrites, and VFormat returns a string of its own.
char* strupc(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* BuildCommandLine(int, char* const* argv) {
  std::string line;
  for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
    if (i > 0) line += ' ';
    if (i == 0 && std::strchr(argv[i], ' ') != nullptr) {
      line += '"';
      line += argv[i];
      line += '"';
    } else {
      line += argv[i];
    }
  }
  char* out = static_cast<char*>(std::malloc(line.size() + 1));
  if (out != nullptr) std::memcpy(out, line.c_str(), line.size() + 1);
  return out;
}

int GetSysErr(char* buffer, size_t size) {
  // Read first and put back at the end, because strerror_r may change errno and callers may still
  // test it.
  int code = errno;
  if (buffer == nullptr || size == 0) return code;
  buffer[0] = '\0';
  if (code != 0) {
    char text[256];
    const char* msg = strerror_r(code, text, sizeof text);  // GNU form: may return a static text
    // strncpy writes no NUL when the message has size - 1 characters or more, hence the explicit
    // one below.
    std::strncpy(buffer, msg, size - 1);
    buffer[size - 1] = '\0';
  }
  errno = code;
  return code;
}

struct tm* GMTime(const uint32_t* mark) {
  if (mark == nullptr || *mark == 0) return nullptr;
  thread_local struct tm tm;
  time_t t = static_cast<time_t>(*mark);
  return gmtime_r(&t, &tm);
}

std::string VFormat(const char* format, va_list args) {
  if (format == nullptr) return {};
  // Most texts fit the stack buffer: one formatting pass and no second allocation.
  char small[1024];
  va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    // One byte more for the NUL that vsnprintf writes; the last resize drops it.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

}  // namespace vcommon
