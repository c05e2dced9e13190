// Hex dump lines of the line bridges' consoles, built without printf: a busy bridge dumps every
// byte it relays.
#include "host/gate/gate_dump.h"

#include <cstring>

namespace vhost {

namespace {

// Taking an unsigned char matters: with a signed char, bytes from 0x80 up would be negative and
// fall into the control-character test. The two styles differ only for those bytes, '.' against
// '#'.
char Shown(unsigned char c, DumpChars style) {
  if (c == '%' || c == '\\') return '_';
  if (c < 0x20) return '.';
  if (style == DumpChars::kGate) return c == 0x7F ? '#' : c > 0x7F ? '.' : static_cast<char>(c);
  return c >= 0x7F ? '#' : static_cast<char>(c);
}

}  // namespace

void AppendDump(std::string* out, const char* prefix, const void* data, size_t n, DumpChars style) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t prefix_len = std::strlen(prefix);
  for (size_t at = 0; at < n; at += 16) {
    size_t count = n - at < 16 ? n - at : 16;
    // Sized exactly for a full line, 48 + 2 + 16 + 1 = 67 characters, with no terminating zero, so
    // the append below passes a length. With n = 20 the second line has count 4 and takes 48 + 2 +
    // 4 + 1 = 55.
    char line[16 * 3 + 2 + 16 + 1];
    char* p = line;
    for (size_t i = 0; i < 16; ++i) {
      if (i < count) {
        *p++ = kHex[bytes[at + i] >> 4];
        *p++ = kHex[bytes[at + i] & 15];
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      *p++ = ' ';
    }
    *p++ = ' ';
    *p++ = ' ';
    for (size_t i = 0; i < count; ++i) *p++ = Shown(bytes[at + i], style);
    *p++ = '\n';
    out->append(prefix, prefix_len);
    out->append(line, static_cast<size_t>(p - line));
  }
}

}  // namespace vhost
