// ASCII text rules shared by every layer: letters compared and folded without regard to case
// (SQL names, data source names, keys of settings, link strings), other bytes (UTF-8 included)
// as they are, whatever the locale; prefixes; hexadecimal digits; blanks and tabs trimmed from
// both ends.
#pragma once

#include <string>
#include <string_view>

namespace vos {

// `c` in lower or upper case when it is an ASCII letter; any other byte as it is.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A copy of `s` with its ASCII letters folded.
inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// A copy of the first `max` bytes of `s` (all of it by default) with a-z upper-cased.
inline std::string UpperAscii(std::string_view s, size_t max = std::string_view::npos) {
  std::string out(s.substr(0, max));
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// True when `a` and `b` have the same length and differ at most in the case of ASCII letters.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// True when `text` begins with `word` (an empty word begins every text): byte for byte, or
// without regard to the case of ASCII letters.
inline bool StartsWith(std::string_view text, std::string_view word) { return text.starts_with(word); }
inline bool StartsWithNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && EqualNoCase(text.substr(0, word.size()), word);
}

// True when `word` stands anywhere in `text`, without regard to the case of ASCII letters.
inline bool ContainsNoCase(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

// The value 0-15 of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` without the blanks and tabs at its ends.
inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace vos
