// Files below the web root: the confined lookup of a page name (never outside the root, names
// found without regard to case when the exact name is missing), percent-decoding of names, the
// content type of a name and the charset of a page, and the cleanup of old files in the root's
// Temp folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace webserver {

// The file below `root` that the page name (the request target before '?', as sent) names, or ""
// when the name may not be served: empty, absolute, with a drive form or ':' anywhere, a
// back-slash, a control byte or a ".." element, or no such regular file. Each element is found
// by its exact name first, else by the first entry of its folder that equals it without regard
// to ASCII case.
std::string ConfinedFile(const std::string& root, const std::string& page_name);

// The element found in `folder` for `name`: the exact name when it exists, else the first entry
// equal to it without regard to ASCII case, else "".
std::string FindNoCase(const std::string& folder, const std::string& name);

// Percent-decoding: '%' and two hexadecimal digits give that byte (a NUL too: the confined lookup
// refuses it), every other byte stays, '+' as well unless `plus_is_blank`. Output stops after
// `limit` bytes; with `stop_at_nul` it ends before the first NUL produced.
std::string PercentDecode(std::string_view text, bool plus_is_blank = false, size_t limit = std::string::npos,
                          bool stop_at_nul = false);

// The charset a page is written in: a UTF-8 byte order mark or a charset named in its first
// 2,048 bytes (a meta element), else "utf-8" for text that is valid UTF-8 with bytes above
// ASCII, else "windows-1251" (the system's pages and old CP1251 files).
std::string CharsetOf(std::string_view page);

// The Content-Type of a static file by its upper-cased page name; NULL keeps the default.
const char* ContentTypeOf(const char* upper_name);

// Deletes what in `folder` (entries whose name begins with '.' excepted) was last written more
// than `age` seconds before `now`: files, and folders emptied by the same rule and then removed.
// Symbolic links are removed, never followed. Returns the count deleted; 0 when the folder
// cannot be listed.
int DeleteFiles(const char* folder, uint32_t age, time_t now = 0);

}  // namespace webserver
