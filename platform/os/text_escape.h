// Escapes of text: the backslash escapes of the system's line-based text files (key store,
// status file, translation table): "\\", "\n", "\r", "\t", "\0" and, where a file needs it, "\"
// before one more character that has a meaning there (the key store's '='); texts in double
// quotes with doubled quotes inside; the escapes of text that the web pages and reports put into
// HTML and into JavaScript strings; and text made safe for a terminal or a log view.
#pragma once

#include <string>
#include <string_view>

namespace vos {

// Appends `in` to `out` with line breaks, tabs, NULs and backslashes escaped, and also `extra`
// (0: none) escaped as "\<extra>".
void EscapeText(std::string_view in, std::string* out, char extra = 0);
std::string EscapeText(std::string_view in, char extra = 0);

// Unescapes in[*pos..) into `out` up to an unescaped `stop` (0: to the end); *pos ends on the
// stop. False for an unknown escape or a backslash at the end, or when `stop` does not come.
// "\=" is taken too.
bool UnescapeText(std::string_view in, size_t* pos, char stop, std::string* out);
// The whole text: false on a bad escape.
bool UnescapeText(std::string_view in, std::string* out);

// Reads the text in double quotes that begins at in[*pos] (a '"'), a doubled quote inside
// standing for one (the quoting of spreadsheet formulas and of script texts): *pos ends after the
// closing quote. False when in[*pos] is no quote or the closing quote does not come.
bool ReadDoubledQuotes(std::string_view in, size_t* pos, std::string* out);

// `text` for an HTML page: & < > " written as &amp; &lt; &gt; &quot; and, unless `apostrophe`
// is false (text that only stands between tags), ' as &#39;. Every other byte, UTF-8 included,
// as it is.
std::string HtmlText(std::string_view text, bool apostrophe = true);

// `text` for a JavaScript string in single or double quotes inside an HTML page: control bytes,
// DEL, \ ' " < > and & written as \xHH; every other byte, UTF-8 included, as it is.
std::string JsText(std::string_view text);

// `text` as a terminal or a log view may show it: nothing in it can move the cursor, clear the
// screen, retitle the window or start any other escape sequence. Line feeds and tabs stay; every
// other control character is written in caret notation ("^[" for ESC, "^M" for CR, "^?" for
// DEL), a C1 control (U+0080..U+009F) as "<U+009B>" and the like, and a byte that is no part of
// valid UTF-8 as "<xHH>". Printable UTF-8 passes unchanged.
std::string VisibleText(std::string_view text);

}  // namespace vos
