// CP1251 and UTF-8.
#include "common/base/textcode.h"

#include <gtest/gtest.h>

#include <string>

using namespace vcommon;

namespace {

// Checks the conversions both ways, the strict UTF-8 test on which they depend, and cutting to a
// byte limit. Expected texts are partly written as plain literals, so this source must be stored
// and compiled as UTF-8.
TEST(TextCode, Cp1251RoundTripsEveryByte) {
  std::string all;
  // 0x98 comes back too, because the table gives it a code point of its own.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string utf8 = Cp1251ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  std::string back = Utf8ToCp1251(utf8);
  EXPECT_EQ(back, all);
  EXPECT_EQ(Cp1251ToUtf8("\xc0\xff\xa8\xb8\x88"), "АяЁё€");
}

TEST(TextCode, ValidatesUtf8Strictly) {
  struct { std::string text; bool valid; } cases[] = {
      {"", true}, {"ascii", true}, {"Привет", true}, {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xe2\x82", false},          // cut short
      {"\xcf\xf0\xe8", false},      // CP1251 letters
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  EXPECT_EQ(ToUtf8("\xcf\xf0\xe8"), "При");
  EXPECT_EQ(ToUtf8("При"), "При");
  // Each character without a CP1251 byte becomes one '?', so six bytes shrink to two.
  EXPECT_EQ(Utf8ToCp1251("日本"), "??");
}

TEST(TextCode, CutsUtf8AtCharacterBoundaries) {
  struct { std::string text; size_t max; std::string cut; } cases[] = {
      {"abc", 5, "abc"},   {"abc", 3, "abc"},     {"abc", 2, "ab"},
      {"Ая", 3, "А"},      // the second letter's first byte would be the third
      {"Ая", 4, "Ая"},     {"€x", 2, ""},         {"€x", 3, "€"},
      {"\xf0\x9f\x98\x80z", 3, ""},             {"abc", 0, ""},
  };
  // For "€x" and 2 the cut would fall inside the three bytes of the first character, so nothing is
  // left.
  for (const auto& c : cases) EXPECT_EQ(CutUtf8(c.text, c.max), c.cut) << c.text << " " << c.max;
}

}  // namespace
