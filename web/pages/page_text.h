// What the built-in pages share: decoding of URL-encoded values, texts made safe for URLs (for
// HTML and JavaScript strings: platform/os/text_escape.h), the query items of a page, and the
// common page frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/keyval.h"

class web;

namespace webpages {

// URL decoding: '%' and two hexadecimal digits give that byte, '+' a blank, every other byte
// stays. A '%' without two hexadecimal digits after it inside the text stays as it is (nothing
// past the end is read). Decoding ends at the first NUL produced and after `limit` bytes of
// output.
std::string UrlDecode(std::string_view text, size_t limit = std::string::npos);

// The text as one URL query value: letters, digits and "-._~" stay, every other byte is %HH.
std::string UrlValue(std::string_view text);

// The items of a query ("KEY=VALUE" separated by blanks, tabs, '&' or ','), parsed from a copy
// of the text; keys upper-cased. Value() gives NULL for a key that is absent.
class Query {
 public:
  explicit Query(const char* text);
  const char* Value(const char* key) const;
  bool Given() const { return given_; }

 private:
  std::string text_;
  std::vector<vcommon::keyval> items_;
  bool given_;
};

// The site name (`Owner`) as HTML text.
std::string OwnerText(web* c);
// "<HTML><HEAD><TITLE>АСКУЭ Volmora [Owner]</TITLE></HEAD>" and "<BODY>".
void FrameHead(web* c);

}  // namespace webpages
