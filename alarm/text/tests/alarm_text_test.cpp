// The alarm texts: transliteration of every letter pair, bytes that pass unchanged, CP1251
// input, and the cut by characters.
#include "alarm/text/alarm_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace alarms;

namespace {

TEST(Rus2Lat, LettersAndOtherBytes) {
  struct {
    std::string in, out;
  } const cases[] = {
      {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
       "ABVGDEJOZHZIJKLMNOPRSTUFKHTSCHSHSCH'Y'EJUJA"},
      {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "abvgdejoznzijklmnoprstufkhtschshsch'y'ejuja"},
      {"Дата: 05.03.2009 Время:", "Data: 05.03.2009 Vremja:"},
      {"Устройство", "Ustrojstvo"},
      {std::string("\x1b" "r\0 x", 5), std::string("\x1b" "r\0 x", 5)},  // control and zero bytes
      {"Grüße €", "Grüße €"},  // letters outside the table stay
      {"\xC4\xE0\xF2\xE0", "Data"},  // CP1251 input
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Rus2Lat(c.in), c.out) << c.in;
}

TEST(CutChars, NeverSplitsACharacter) {
  EXPECT_EQ(CutChars("abcdef", 3), "abc");
  EXPECT_EQ(CutChars("абвгд", 3), "абв");
  EXPECT_EQ(CutChars("ab", 5), "ab");
  EXPECT_EQ(CutChars("\xC4\xE0\xF2\xE0", 2), "Да");  // CP1251 read as such
}

}  // namespace
