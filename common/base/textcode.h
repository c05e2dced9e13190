// Text encodings: programs keep UTF-8 inside; CP1251 is read from old files and peers and
// written only where a format or a peer needs it. A text that is valid UTF-8 is taken as UTF-8,
// anything else as CP1251.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vcommon {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// CP1251 bytes as UTF-8.
std::string Cp1251ToUtf8(std::string_view text);

// The text as UTF-8: unchanged when it is valid UTF-8, else read as CP1251.
std::string ToUtf8(std::string_view text);

// UTF-8 (or, when not valid UTF-8, already CP1251) as CP1251 bytes; characters that CP1251
// lacks become '?'.
std::string Utf8ToCp1251(std::string_view text);

// The first bytes of the text, at most `max`, cut at a UTF-8 character boundary (a character is
// never split).
std::string_view CutUtf8(std::string_view text, size_t max);

}  // namespace vcommon
