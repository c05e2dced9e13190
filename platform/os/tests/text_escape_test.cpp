// Escapes of text for pages: the HTML entities (with and without the apostrophe) and the \xHH
// escapes of JavaScript strings; every byte that needs no escape, UTF-8 and other high bytes
// included, passes unchanged.
#include "platform/os/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextEscape, HtmlEntities) {
  struct Case {
    std::string text, html, html_between_tags;  // apostrophe escaped / kept
  } cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a<b>&'\"c", "a&lt;b&gt;&amp;&#39;&quot;c", "a&lt;b&gt;&amp;'&quot;c"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // an entity in the text is text
      {"Подстанция 'Север'", "Подстанция &#39;Север&#39;", "Подстанция 'Север'"},
      {"\xE0\xFF\x7F\t\r\n", "\xE0\xFF\x7F\t\r\n", "\xE0\xFF\x7F\t\r\n"},
      {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vos::HtmlText(c.text), c.html) << c.text;
    EXPECT_EQ(vos::HtmlText(c.text, false), c.html_between_tags) << c.text;
  }
}

TEST(TextEscape, JavaScriptStrings) {
  struct Case {
    std::string text, js;
  } cases[] = {
      {"", ""},
      {"Ввод 1", "Ввод 1"},
      {"x'\\</script>\n", "x\\x27\\x5C\\x3C/script\\x3E\\x0A"},
      {"it's \"q\" </script><b>&\\\n", "it\\x27s \\x22q\\x22 \\x3C/script\\x3E\\x3Cb\\x3E\\x26\\x5C\\x0A"},
      {std::string("\0\x1F \x7F\x80\xFF", 6), "\\x00\\x1F \\x7F\x80\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(vos::JsText(c.text), c.js) << c.text;
}

// Nothing that a terminal takes as a control gets through; text, Cyrillic and line feeds do.
TEST(TextEscape, VisibleTextForTerminalsAndLogViews) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"Привет, оператор\tok\n", "Привет, оператор\tok\n"},
      {"\x1B[2J\x1B]0;owned\x07", "^[[2J^[]0;owned^G"},
      {"GET /ERROR?\x1B]0;x\r\n", "GET /ERROR?^[]0;x^M\n"},
      {std::string("a\0b\x7F", 4), "a^@b^?"},
      {"\xC2\x9B" "2J \xC2\x85 \xC2\xA0", "<U+009B>2J <U+0085> \xC2\xA0"},  // C1 controls; NBSP is text
      {"\x9B" "2J \xE0\xF0", "<x9B>2J <xE0><xF0>"},  // bytes that are no UTF-8 (CP1251, raw C1)
      {"\xC0\x9B \xED\xA0\x80 \xF4\x90\x80\x80", "<xC0><x9B> <xED><xA0><x80> <xF4><x90><x80><x80>"},
      {"\xE2\x82\xAC \xF0\x9F\x99\x82", "\xE2\x82\xAC \xF0\x9F\x99\x82"},
      {"\xD0", "<xD0>"},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(vos::VisibleText(c.text), c.shown) << c.text;
}

TEST(TextEscape, TextsInDoubleQuotes) {
  struct Case {
    std::string in;
    size_t start;
    bool ok;
    std::string text;
    size_t end;
  } cases[] = {
      {"\"abc\" rest", 0, true, "abc", 5},
      {"x=\"say \"\"hi\"\"\",", 2, true, "say \"hi\"", 14},
      {"\"\"", 0, true, "", 2},
      {"\"open", 0, false, "", 0},
      {"\"ends \"\"", 0, false, "", 0},
      {"abc", 0, false, "", 0},
  };
  for (const auto& c : cases) {
    size_t pos = c.start;
    std::string text;
    EXPECT_EQ(vos::ReadDoubledQuotes(c.in, &pos, &text), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(text, c.text) << c.in;
    EXPECT_EQ(pos, c.end) << c.in;
  }
}

}  // namespace
