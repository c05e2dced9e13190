// Parameter strings and header lines.
#include "common/base/keyval.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vcommon;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Parses a copy of `text`; returns the result and the items found.
std::pair<int, Items> Parse(std::string text, size_t capacity = 32, bool http = false) {
  // `text` is this function's own copy, so parsing in place leaves the caller's string alone. The
  // items point into it and must be copied out before it goes.
  std::vector<keyval> items(capacity);
  int n = http ? SyntaxHttp(text.data(), items.data(), items.size())
               : Syntax(text.data(), items.data(), items.size());
  Items out;
  // With no room at all not even the terminating key exists, so the loop below would read outside
  // the array.
  if (capacity == 0) return {n, out};
  for (const keyval* kv = items.data(); kv->key != nullptr; ++kv) out.emplace_back(kv->key, kv->val);
  return {n, out};
}

// One row for either parser. `items` is compared also when `result` is -1, since what was parsed
// before the error must stay in the array.
struct SyntaxCase {
  const char* name;
  std::string text;
  int result;
  Items items;
};

TEST(Syntax, ParsesParameterStrings) {
  // The quotes around b are each followed by another quote before any '=', so neither ends the
  // value. After the quote behind c comes " X=", so that one closes it.
  const std::string inner_quotes = "NAME=\"a \"b\" c\" X=1";
  // A lone 0x94 is not valid UTF-8, so Syntax takes the text for CP1251 and accepts the byte as a
  // quote. The closing quote need not be the same character.
  const std::string cp1251_open = "V=\x94hello world\" Z=2";
  const std::vector<SyntaxCase> cases = {
      {"start string", "SERVICE=IEC UST=1", 2, {{"SERVICE", "IEC"}, {"UST", "1"}}},
      {"semicolon inside a value", "A=1;B=2", 1, {{"A", "1;B=2"}}},
      {"semicolon where a key begins", "A=1 ;B=2", 1, {{"A", "1"}}},
      {"only separators", " ,&\t, & ", 0, {}},
      {"keys upper-cased, values kept", "key=x", 1, {{"KEY", "x"}}},
      {"quoted value with quoted word", inner_quotes, 2, {{"NAME", "a \"b\" c"}, {"X", "1"}}},
      {"0x94 opens a quoted value", cp1251_open, 2, {{"V", "hello world"}, {"Z", "2"}}},
      // In UTF-8 the byte 0x94 is the tail of a letter ("Д" is D0 94), never a quote.
      {"UTF-8 letter with the byte 0x94 before an '='", "WHERE=\"Name='Дом' AND DT>=5\" X=1", 2,
       {{"WHERE", "Name='Дом' AND DT>=5"}, {"X", "1"}}},
      {"CP1251 closing quote after a letter", "V=\"\xEE\x94 W=\"x\"", 2, {{"V", "\xEE"}, {"W", "x"}}},
      {"word without '='", "A=1 WORD", -1, {{"A", "1"}}},
      {"separators & and ,", "A=1&B=2,C=3", 3, {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"blanks after '='", "A=   1 B=2", 2, {{"A", "1"}, {"B", "2"}}},
      {"unclosed quote runs to the end", "A=\"x y", 1, {{"A", "x y"}}},
      {"blanks after an empty value are skipped", "A= B=2", 1, {{"A", "B=2"}}},
      {"line breaks end an item", "A=1\r\nB=2\n", 2, {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    auto [n, items] = Parse(c.text);
    EXPECT_EQ(n, c.result) << c.name;
    EXPECT_EQ(items, c.items) << c.name;
  }
}

TEST(Syntax, NullTextClearsTheFirstItem) {
  // Junk pointers show that Syntax really writes the terminator for a NULL text; with zeroed items
  // the test would pass without it.
  keyval items[2] = {{reinterpret_cast<char*>(1), reinterpret_cast<char*>(1)}, {}};
  EXPECT_EQ(Syntax(nullptr, items), 0);
  EXPECT_EQ(items[0].key, nullptr);
  EXPECT_EQ(items[0].val, nullptr);
}

TEST(Syntax, RefusesMoreItemsThanTheArrayHolds) {
  // Room for two items and the end: the third item is refused, nothing is written past.
  std::vector<keyval> items(4, keyval{reinterpret_cast<char*>(8), reinterpret_cast<char*>(8)});
  std::string text = "A=1 B=2 C=3";
  // The vector has four elements but Syntax is told of three, so the last one serves as a marker
  // for writes past the end.
  EXPECT_EQ(Syntax(text.data(), items.data(), 3), -1);
  EXPECT_STREQ(items[0].key, "A");
  EXPECT_STREQ(items[1].key, "B");
  EXPECT_EQ(items[2].key, nullptr);
  EXPECT_EQ(items[3].key, reinterpret_cast<char*>(8));  // untouched
  EXPECT_EQ(Parse("A=1 B=2", 3).first, 2);             // exactly fits
  EXPECT_EQ(Parse("A=1", 0).first, -1);
}

TEST(GetPar, FindsKeysWithoutRegardToCase) {
  std::string text = "SERVICE=CONSOLE PORT=25";
  keyval items[8];
  ASSERT_EQ(Syntax(text.data(), items), 2);
  // Syntax stores the key as PORT; the lookup must ignore the case of the wanted key as well.
  EXPECT_STREQ(GetPar(items, "port"), "25");
  EXPECT_STREQ(GetPar(items, "Service"), "CONSOLE");
  // Whole keys are compared: neither a longer name nor a mere beginning of PORT may match.
  EXPECT_EQ(GetPar(items, "PORTS"), nullptr);
  EXPECT_EQ(GetPar(items, "POR"), nullptr);
}

TEST(SyntaxHttp, ParsesHeaderLines) {
  // In the stray byte case 0xD0 ends the value at "ab", the rest is blanked up to the CR, and
  // parsing goes on with the Host line. Empty lines do not end the list, even at the start.
  const std::vector<SyntaxCase> cases = {
      {"two lines", "Host: a\r\nAccept: */*\r\n", 2, {{"HOST", "a"}, {"ACCEPT", "*/*"}}},
      {"blank lines skipped", "\r\n\r\nX-A:1\r\n", 1, {{"X-A", "1"}}},
      {"line without ':'", "Host: a\r\nbroken\r\n", -1, {{"HOST", "a"}}},
      {"stray byte ends the value and its line",
       "X: ab\xD0\x9F rest\r\nHost: h\r\n", 2, {{"X", "ab"}, {"HOST", "h"}}},
      {"tab after ':'", "Accept:\ttext/html\r\n", 1, {{"ACCEPT", "text/html"}}},
  };
  for (const auto& c : cases) {
    auto [n, items] = Parse(c.text, 16, true);
    EXPECT_EQ(n, c.result) << c.name;
    EXPECT_EQ(items, c.items) << c.name;
  }
  // Three lines need four slots with the terminating one, so the third line is refused.
  EXPECT_EQ(Parse("A: 1\r\nB: 2\r\nC: 3\r\n", 3, true).first, -1);
}

}  // namespace
