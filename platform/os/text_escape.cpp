// Backslash escapes shared by the line-based text files; HTML and JavaScript escapes of the pages;
// text made safe for terminals and log views.
#include "platform/os/text_escape.h"

#include <cstdio>

namespace vos {

// Escapes text byte by byte for line-based files, HTML, JavaScript strings and terminals, and
// reads the backslash and doubled-quote forms back. The appending EscapeText and the UnescapeText
// with a stop do the work of their shorter overloads. Both readers that take a cursor start at
// *pos, but on failure ReadDoubledQuotes leaves it where it was, while UnescapeText has moved it
// and may have added part of the text. VisibleText checks UTF-8 through Utf8Length; the other
// functions pass high bytes on unread.
void EscapeText(std::string_view in, std::string* out, char extra) {
  for (char c : in) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '\0': *out += "\\0"; break;
      default:
        // An extra of 'n' would be read back as a line feed; of such extra characters UnescapeText
        // takes only '='.
        if (extra != 0 && c == extra) *out += '\\';
        *out += c;
    }
  }
}

std::string EscapeText(std::string_view in, char extra) {
  std::string out;
  out.reserve(in.size());
  EscapeText(in, &out, extra);
  return out;
}

bool UnescapeText(std::string_view in, size_t* pos, char stop, std::string* out) {
  for (size_t& i = *pos; i < in.size(); ++i) {
    char c = in[i];
    // An escaped stop is consumed further down and never tested here: with stop '=', a\=b=c gives
    // a=b and leaves *pos at 4.
    if (stop != 0 && c == stop) return true;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case '\\': *out += '\\'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case '0': *out += '\0'; break;
      case '=': *out += '='; break;
      default: return false;
    }
  }
  // Running out of input is a success only when no stop was asked for.
  return stop == 0;
}

bool UnescapeText(std::string_view in, std::string* out) {
  out->clear();
  size_t pos = 0;
  return UnescapeText(in, &pos, 0, out);
}

bool ReadDoubledQuotes(std::string_view in, size_t* pos, std::string* out) {
  size_t i = *pos;
  if (i >= in.size() || in[i] != '"') return false;
  out->clear();
  for (++i; i < in.size(); ++i) {
    if (in[i] != '"') {
      *out += in[i];
    } else if (i + 1 < in.size() && in[i + 1] == '"') {
      *out += '"';
      // Skips the second quote of the pair: "a""b" gives a"b and leaves *pos at 6.
      ++i;
    } else {
      *pos = i + 1;
      return true;
    }
  }
  return false;
}

std::string HtmlText(std::string_view text, bool apostrophe) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // One pass over the input, so the ampersands added here are not escaped again.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe ? "&#39;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and count as below 0x20.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The length of the UTF-8 sequence at text[i] (2 to 4), or 0 when the bytes there are none (a
// stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF or a
// sequence cut short).
size_t Utf8Length(std::string_view text, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char b = at(0);
  // C0 and C1 could only begin overlong forms, and F5 and above only code points past U+10FFFF.
  size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
  }
  // E0 9F BF would be U+07FF, which fits in two bytes.
  if (b == 0xE0 && at(1) < 0xA0) return 0;   // overlong
  if (b == 0xED && at(1) >= 0xA0) return 0;  // a surrogate
  if (b == 0xF0 && at(1) < 0x90) return 0;   // overlong
  if (b == 0xF4 && at(1) >= 0x90) return 0;  // past U+10FFFF
  return n;
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char esc[16];
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b == '\n' || b == '\t' || (b >= 0x20 && b != 0x7F)) {
        out += static_cast<char>(b);
      } else {
        out += '^';
        // ESC is 0x1B, and adding 0x40 gives 0x5B, '['. DEL would leave ASCII that way, so it has
        // its own sign.
        out += b == 0x7F ? '?' : static_cast<char>(b + 0x40);
      }
      ++i;
      continue;
    }
    size_t n = Utf8Length(text, i);
    if (n == 0) {
      std::snprintf(esc, sizeof esc, "<x%02X>", b);
      out += esc;
      // Only the one byte is passed over, so the next is judged afresh: C0 9B becomes <xC0><x9B>.
      ++i;
    } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // After the lead byte C2 the code point equals the second byte, so C2 9B is written as
      // <U+009B>.
      std::snprintf(esc, sizeof esc, "<U+%04X>", static_cast<unsigned char>(text[i + 1]));
      out += esc;
      i += 2;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace vos
