// KEY=VALUE texts read, set and deleted through the core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// Exercises the three functions that work on KEY=VALUE texts: StrGetKey copies a value out, while
// StrSetKey and StrDelKey edit the text in place. Keys match without regard to case, values may be
// quoted, and the sample separates items with blanks, an ampersand and a comma. The editing tests
// copy their input into a local buffer first, since a literal must not be written to.
TEST(StrGetKey, ReadsValuesLikeTheParameterParser) {
  const char* text = "DEV=12 NAME=\"Main meter\" oid=5&TM=1,PHB=8-800";
  char v[32];
  struct { const char* key; int found; const char* value; } cases[] = {
      {"DEV", 1, "12"}, {"name", 1, "Main meter"}, {"OID", 1, "5"}, {"TM", 1, "1"},
      {"PHB", 1, "8-800"}, {"NONE", 0, ""},
  };
  for (const auto& c : cases) {
    // Cleared so that a key that is not found cannot pass on the value left by the row before.
    std::strcpy(v, "");
    EXPECT_EQ(StrGetKey(text, c.key, v, sizeof v), c.found) << c.key;
    EXPECT_STREQ(v, c.value) << c.key;
  }
  char small[4];
  EXPECT_EQ(StrGetKey(text, "NAME", small, sizeof small), 1);
  // A value too long is cut to three characters and a NUL, and still counts as found.
  EXPECT_STREQ(small, "Mai");
  EXPECT_EQ(StrGetKey(nullptr, "A", v, sizeof v), 0);
}

TEST(StrSetKey, ReplacesOrAppendsAndQuotesWhenNeeded) {
  struct { const char* before; const char* key; const char* value; const char* after; } cases[] = {
      {"A=1 B=2", "B", "3", "A=1 B=3"},
      {"A=1 B=2", "b", "x y", "A=1 b=\"x y\""},
      {"", "PORT", "25", "PORT=25"},
      {"A=1", "C", "", "A=1 C=\"\""},
      {"A=1,", "C", "2", "A=1,C=2"},
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.before);
    // A replaced item takes the caller's spelling of the key, and a separator already at the end
    // is not doubled.
    EXPECT_EQ(StrSetKey(text, c.key, c.value, sizeof text), 1) << c.before;
    EXPECT_STREQ(text, c.after) << c.before;
  }
  char quoted[64] = "A=\"q q\" B=2";
  EXPECT_EQ(StrSetKey(quoted, "A", "z", sizeof quoted), 1);
  EXPECT_STREQ(quoted, "A=z B=2");  // the closing quote goes with the old value

  char tight[10] = "A=1";
  // "A=1 LONGKEY=1" needs 14 bytes with its NUL, and the buffer has 10.
  EXPECT_EQ(StrSetKey(tight, "LONGKEY", "1", sizeof tight), 0);
  EXPECT_STREQ(tight, "A=1");  // unchanged when it does not fit
}

TEST(StrDelKey, RemovesEveryItemOfTheKey) {
  struct { const char* before; const char* key; int result; const char* after; } cases[] = {
      {"A=1 PHB=123 B=2", "phb", 1, "A=1 B=2"},
      {"A=1 PHB=123", "PHB", 1, "A=1"},
      {"PHB=\"1 2\" A=1 PHB=3", "PHB", 1, "A=1"},
      {"A=1", "PHB", 0, "A=1"},
  };
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.before);
    // No size is passed, because deleting can only shorten the text.
    EXPECT_EQ(StrDelKey(text, c.key), c.result) << c.before;
    EXPECT_STREQ(text, c.after) << c.before;
  }
}

}  // namespace
