// Backslash escapes of the system's line-based text files (key store, status file, translation
// table): "\\", "\n", "\r", "\t", "\0" and, where a file needs it, "\" before one more character
// that has a meaning there (the key store's '=').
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

}  // namespace vos
