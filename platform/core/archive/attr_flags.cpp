// The text form of a value's attribute word: one letter for the source of the value, letters for
// the flags, and the bits without a letter in hexadecimal, so that every word has a text and
// every text made here reads back to the same word (see Attr2Flags in volmora.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/volmora.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace {

constexpr uint32_t kSourceMask = 0x07;
constexpr uint32_t kIncomplete = 0x10;
constexpr char kSources[] = {'?', 'O', 'C', 'H', 'G'};  // by the value of the source bits
constexpr uint32_t kKnownSources = sizeof kSources;

}  // namespace

int Attr2Flags(int32_t attr, char* buffer) {
  if (buffer == nullptr) return 0;
  auto word = static_cast<uint32_t>(attr);
  uint32_t source = word & kSourceMask;
  uint32_t rest = word;
  int n = 0;
  if (source < kKnownSources) {
    buffer[n++] = kSources[source];
    rest &= ~kSourceMask;
  } else {
    buffer[n++] = '?';  // a source without a letter stays among the hexadecimal bits
  }
  if (word & kIncomplete) {
    buffer[n++] = 'P';
    rest &= ~kIncomplete;
  }
  if (rest != 0) n += std::snprintf(buffer + n, 10, "+%X", rest);
  buffer[n] = '\0';
  return n;
}

int Flags2Attr(const char* text, int32_t* attr) {
  if (text == nullptr || attr == nullptr) return 0;
  uint32_t word = 0;
  bool have_source = false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = vos::UpperAscii(*p);
    if (c == ' ' || c == '\t') continue;
    if (c == 'P') {
      word |= kIncomplete;
      continue;
    }
    if (c == '+') {
      char* end = nullptr;
      unsigned long bits = std::strtoul(p + 1, &end, 16);
      if (end == p + 1 || bits > 0xFFFFFFFFul) return 0;
      word |= static_cast<uint32_t>(bits);
      p = end - 1;
      continue;
    }
    const void* at = c != '\0' ? std::memchr(kSources, c, sizeof kSources) : nullptr;
    if (at == nullptr || have_source) return 0;  // an unknown letter, or two sources
    have_source = true;
    word |= static_cast<uint32_t>(static_cast<const char*>(at) - kSources);
  }
  *attr = static_cast<int32_t>(word);
  return 1;
}
