// CP1251 <-> UTF-8 with one built-in table.
#include "common/base/textcode.h"

#include <cstdint>

namespace vcommon {

namespace {

// Unicode code points of the CP1251 bytes 0x80..0xFF (0x98, unassigned, stays U+0098).
constexpr uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F
};

// Three bytes reach U+FFFF, which is enough because the code points come from a 16-bit table. For
// U+0414, the bits above the low six are 0x10, giving D0, and the low six are 0x14, giving 94.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length (0 when malformed).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp) {
  // char may be signed; without the cast, bytes from 0x80 up could turn negative and fail the
  // range tests below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { *cp = c; return 1; }
  // Continuation bytes cannot start a sequence, and C0 and C1 could only start overlong ones, so
  // all of these get length 0.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  // The length is checked before any continuation byte is read, so a sequence cut short at the end
  // is never read past.
  if (len == 0 || c > 0xF4 || i + len > text.size()) return 0;
  // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  uint32_t v = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // The smallest code point allowed for each length. E0 80 AF decodes to 0x2F, below 0x800, and is
  // refused as overlong.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

}  // namespace

// An empty text is valid, and so is plain ASCII.
bool IsValidUtf8(std::string_view text) {
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  // Two bytes per character cover ASCII and Cyrillic letters; signs such as '€' take three, and
  // the string then grows by itself.
  out.reserve(text.size() * 2);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    AppendUtf8(c < 0x80 ? c : kCp1251High[c - 0x80], &out);
  }
  return out;
}

// Validity alone decides, so a text already in UTF-8 passes unchanged and calling this twice does
// no harm.
std::string ToUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Cp1251ToUtf8(text);
}

std::string Utf8ToCp1251(std::string_view text) {
  // A text that is not UTF-8 is returned as it is. The loop below relies on this check: for a
  // malformed sequence DecodeUtf8 returns 0, and `i` would never move on.
  if (!IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    i += DecodeUtf8(text, i, &cp);
    if (cp < 0x80) { out += static_cast<char>(cp); continue; }
    char byte = '?';
    // These 64 letters lie in the same order in both codes, so no search is needed: U+0414 gives
    // 0xC0 + 4 = 0xC4.
    if (cp >= 0x410 && cp <= 0x44F) {
      byte = static_cast<char>(0xC0 + (cp - 0x410));
    } else {
      // The rest is looked up in the table: U+0401 stands at index 40 and gives 0xA8. Without a
      // match the '?' stays.
      for (int k = 0; k < 128; ++k) {
        if (kCp1251High[k] == cp) { byte = static_cast<char>(0x80 + k); break; }
      }
    }
    out += byte;
  }
  return out;
}

std::string_view CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte left out, and it exists because the text is longer than `max`. If it
  // is a continuation byte, the cut would split a character, so `n` moves back to that character's
  // first byte.
  size_t n = max;
  // Step back over continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace vcommon
