// Kinds of cell links and the text rules shared by their composers and parsers.
#include "appbase/template_links/link_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/core/volmora.h"

namespace vlinks {

// Recognises a link by its opening key and gives the other composers and parsers one set of text
// rules. KeyValue pulls a key's raw text out of a link, and the Parse functions turn such text
// into numbers, writing their output only on success, so a caller's earlier default survives a
// failure. CharCount and FirstChars work on UTF-8 bytes directly and count start bytes rather than
// decoding characters.
LinkKind KindOf(std::string_view comment) {
  if (comment.starts_with("DATE=")) return LinkKind::kTimeMarker;
  if (comment.starts_with("PROP=")) return LinkKind::kProperty;
  if (comment.starts_with("DSN=")) return LinkKind::kQuery;
  if (comment.starts_with("WRITEOID=")) return LinkKind::kWriteBack;
  if (comment.starts_with("OID=")) return LinkKind::kParameter;
  return LinkKind::kNone;
}

std::string KeyValue(std::string_view text, const char* key) {
  constexpr size_t kValueBuffer = 4096;
  std::string copy(text);
  std::string value(kValueBuffer, '\0');
  // A zero result yields an empty string, so callers cannot tell an absent key from an empty
  // value.
  if (StrGetKey(copy.c_str(), key, value.data(), value.size()) == 0) return {};
  value.resize(std::char_traits<char>::length(value.c_str()));
  // 4095 bytes plus the terminating zero fill the buffer, so the value may have been cut inside a
  // character.
  if (value.size() == kValueBuffer - 1) {
    // Cut at a character boundary: drop a trailing incomplete UTF-8 sequence.
    size_t end = value.size();
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(value[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      unsigned char c = static_cast<unsigned char>(value[lead - 1]);
      // The start byte tells how many bytes the character needs. If the 4095th byte is 0xD0, need
      // is 2 but only 1 byte is there, so the value shrinks to 4094.
      size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (end - (lead - 1) < need) value.resize(lead - 1);
    }
  }
  return value;
}

bool ParseInt(std::string_view text, int64_t* value) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Stopping before the end means trailing text, so "12x" is refused.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *value = v;
  return true;
}

bool ParseInt32(std::string_view text, int* value) {
  int64_t v = 0;
  if (!ParseInt(text, &v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return false;
  }
  *value = static_cast<int>(v);
  return true;
}

bool ParseUint32(std::string_view text, uint32_t* value) {
  int64_t v = 0;
  // Parsing in 64 bits first lets a negative or too large number be refused instead of wrapping
  // round.
  if (!ParseInt(text, &v) || v < 0 || v > std::numeric_limits<uint32_t>::max()) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseDouble(std::string_view text, double* value) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", hence the finite test.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string FormatDouble(double value) {
  char buffer[64];
  // Six significant digits lose precision: 1234567 becomes "1.23457e+06".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

int LeadingDigits(std::string_view text, size_t width) {
  int v = 0;
  for (size_t i = 0; i < width && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

size_t CharCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx; "янв" is 6 bytes but counts 3.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view FirstChars(std::string_view text, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the start byte of the next character, so no sequence is split. The result
      // is a view into the caller's text.
      if (n == chars) return text.substr(0, i);
      ++n;
    }
  }
  return text;
}

}  // namespace vlinks
