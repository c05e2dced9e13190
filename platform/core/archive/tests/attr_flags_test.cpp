// The text form of attribute words: the letters the pages and importers use, and a way back for
// every word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// Every text in the round-trip and letter tables passes through here, so the returned length is
// checked against the terminated string for each word, not just the characters.
std::string Text(int32_t attr) {
  char buf[32];
  int n = Attr2Flags(attr, buf);
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
  return buf;
}

TEST(AttrFlags, WordsReadAsTheirLetters) {
  struct Case {
    int32_t attr;
    const char* text;
  } cases[] = {
      {0, "?"},           {1, "O"},          {2, "C"},          {3, "H"},  // the write-back's word 3 is manual input
      {4, "G"},           {0x10, "?P"},      {0x13, "HP"},      {5, "?+5"},
      {7, "?+7"},         {8, "?+8"},        {0x101, "O+100"},  {0x1F, "?P+F"},
      {-1, "?P+FFFFFFEF"},
  };
  // The low digit picks one letter or "?", bit 0x10 adds P, and what no letter covers follows "+"
  // in hex. So 0x1F gives "?P+F", and -1, which is 0xFFFFFFFF, gives "?P+" and 0xFFFFFFFF less
  // 0x10.
  for (const auto& c : cases) EXPECT_EQ(Text(c.attr), c.text) << c.attr;
}

TEST(AttrFlags, EveryWordComesBackFromItsText) {
  for (int64_t w : {0ll, 1ll, 3ll, 4ll, 5ll, 6ll, 7ll, 8ll, 0x10ll, 0x17ll, 0x18ll, 0x20ll, 0x7FFFFFFFll, 0x80000000ll,
                    0xFFFFFFFFll, 0x12345678ll}) {
    // The cast through uint32_t keeps the 32 bits, so 0x80000000 becomes the most negative
    // int32_t.
    auto attr = static_cast<int32_t>(static_cast<uint32_t>(w));
    // This start value is none of the tested words, so an output left unwritten fails the
    // comparison.
    int32_t back = -12345;
    ASSERT_EQ(Flags2Attr(Text(attr).c_str(), &back), 1) << Text(attr);
    EXPECT_EQ(back, attr) << Text(attr);
  }
}

TEST(AttrFlags, TextsThatAreNoAttributeAreRefused) {
  struct Case {
    const char* text;
    int ok;
    int32_t attr;
  } cases[] = {
      {"", 1, 0},        {"H", 1, 3},      {"o", 1, 1},       {" p h ", 1, 0x13},  {"PG", 1, 0x14},
      {"X", 0, 0},       {"HO", 0, 0},     {"+", 0, 0},       {"+zz", 0, 0},       {"+1FFFFFFFF", 0, 0},
      {"H;", 0, 0},      {"Я", 0, 0},
  };
  for (const auto& c : cases) {
    int32_t attr = -7;
    // "HO" names two low digits at once, 3 and 1, while "PG" combines 0x10 with 4. "+1FFFFFFFF"
    // needs 33 bits.
    EXPECT_EQ(Flags2Attr(c.text, &attr), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(attr, c.attr) << c.text;
    } else {
      EXPECT_EQ(attr, -7) << "a refused text leaves the word alone: " << c.text;
    }
  }
  int32_t attr = 0;
  EXPECT_EQ(Flags2Attr(nullptr, &attr), 0);
  EXPECT_EQ(Attr2Flags(3, nullptr), 0);
}

}  // namespace
