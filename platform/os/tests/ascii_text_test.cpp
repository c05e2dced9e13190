// ASCII text rules: only a-z and A-Z fold, every other byte (UTF-8, CP1251, controls) stays as
// it is; the length limit of the upper-case copy; prefixes, containment and equality with and
// without regard to case; hexadecimal digits; trimming of blanks and tabs.
#include "platform/os/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr size_t kAll = std::string_view::npos;

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string text;
    size_t max;
    std::string upper, lower;  // upper: cut to max; lower: the whole text
  } cases[] = {
      {"", kAll, "", ""},
      {"", 0, "", ""},
      {"volmoraCNF", kAll, "VOLMORACNF", "volmoracnf"},
      {"volmoraCNF", 10, "VOLMORACNF", "volmoracnf"},  // exactly the length
      {"volmoraCNF", 7, "VOLMORA", "volmoracnf"},
      {"volmoraCNF", 0, "", "volmoracnf"},
      {"az@[`{AZ09", kAll, "AZ@[`{AZ09", "az@[`{az09"},  // the neighbours of the letters stay
      {"счётчик-1", kAll, "счётчик-1", "счётчик-1"},      // UTF-8 is not folded
      {"\xE0\xFF\x80x", kAll, "\xE0\xFF\x80X", "\xE0\xFF\x80x"},  // nor CP1251 or other high bytes
      {std::string("a\0b", 3), kAll, std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vos::UpperAscii(c.text, c.max), c.upper) << c.text << " " << c.max;
    EXPECT_EQ(vos::LowerAscii(c.text), c.lower) << c.text;
  }
  EXPECT_EQ(vos::UpperAscii("dsn"), "DSN");
  EXPECT_EQ(vos::UpperAscii('q'), 'Q');
  EXPECT_EQ(vos::LowerAscii('Q'), 'q');
  EXPECT_EQ(vos::UpperAscii('\xE0'), '\xE0');
}

TEST(AsciiText, ComparesPrefixesAndWords) {
  struct Case {
    std::string text, word;
    bool starts, starts_no_case, equal_no_case, contains_no_case;
  } cases[] = {
      {"", "", true, true, true, true},
      {"CONNECT 9600", "", true, true, false, true},
      {"", "AT", false, false, false, false},
      {"CONNECT 9600", "CONNECT", true, true, false, true},
      {"connect 9600", "CONNECT", false, true, false, true},
      {"CONNECT", "CONNECT", true, true, true, true},        // exactly the length
      {"CONNEC", "CONNECT", false, false, false, false},     // one byte short
      {"+CMGS: 12", "cmgs", false, false, false, true},
      {"Счётчик", "Счёт", true, true, false, true},
      {"Счётчик", "СЧЁТ", false, false, false, false},      // only ASCII letters fold
      {"\xE0\xE1", "\xC0\xC1", false, false, false, false},  // CP1251 letters neither
      {"a=b", "A=B", false, true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vos::StartsWith(c.text, c.word), c.starts) << c.text << " / " << c.word;
    EXPECT_EQ(vos::StartsWithNoCase(c.text, c.word), c.starts_no_case) << c.text << " / " << c.word;
    EXPECT_EQ(vos::EqualNoCase(c.text, c.word), c.equal_no_case) << c.text << " / " << c.word;
    EXPECT_EQ(vos::ContainsNoCase(c.text, c.word), c.contains_no_case) << c.text << " / " << c.word;
  }
}

TEST(AsciiText, ReadsHexadecimalDigits) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'/', -1}, {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1},
      {'\0', -1}, {' ', -1}, {'\xC0', -1}, {'\xFF', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(vos::HexDigit(c.c), c.value) << static_cast<int>(c.c);
}

TEST(AsciiText, TrimsBlanksAndTabsOnly) {
  struct Case {
    std::string text, kept;
  } cases[] = {
      {"", ""},
      {" \t ", ""},
      {"\t CURDAY \t", "CURDAY"},
      {"a b", "a b"},
      {"\r\nx\r\n", "\r\nx\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(vos::Trim(c.text), c.kept) << c.text;
}

}  // namespace
