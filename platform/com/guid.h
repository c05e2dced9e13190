// Globally unique identifiers of classes, interfaces and type libraries: their 16 bytes and their
// text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (read in either case, written in upper case).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vauto {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  friend bool operator==(const Guid&, const Guid&) = default;
};
using IID = Guid;
using CLSID = Guid;

namespace guid_detail {
constexpr int Hex(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
// The value of `count` hexadecimal digits at `at`, or -1 when one of them is no digit.
constexpr int64_t Digits(std::string_view s, size_t at, size_t count) {
  int64_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = Hex(s[at + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}
}  // namespace guid_detail

// The identifier of a text in braces, or nothing when the text is not one.
constexpr std::optional<Guid> ParseGuid(std::string_view s) {
  if (s.size() != 38 || s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
    return std::nullopt;
  using guid_detail::Digits;
  Guid g;
  int64_t a = Digits(s, 1, 8), b = Digits(s, 10, 4), c = Digits(s, 15, 4);
  if (a < 0 || b < 0 || c < 0) return std::nullopt;
  g.data1 = static_cast<uint32_t>(a);
  g.data2 = static_cast<uint16_t>(b);
  g.data3 = static_cast<uint16_t>(c);
  constexpr size_t kAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    int64_t d = Digits(s, kAt[i], 2);
    if (d < 0) return std::nullopt;
    g.data4[i] = static_cast<uint8_t>(d);
  }
  return g;
}

// A constant identifier from its text (a text that is none does not compile).
consteval Guid GuidOf(std::string_view text) { return ParseGuid(text).value(); }

// The upper-case text in braces.
std::string GuidText(const Guid& g);

inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown = GuidOf("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = GuidOf("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = GuidOf("{00020400-0000-0000-C000-000000000046}");

}  // namespace vauto
