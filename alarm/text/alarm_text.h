// Texts shared by the alarm manager, its media and the printer: the Cyrillic-to-Latin
// transliteration of pages and messages for devices that print or send Latin letters only, and
// the cut of a text to a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace alarms {

// Every Cyrillic letter of the table (А..Я, а..я, Ё, ё) replaced by its Latin text; every other
// byte, control and zero bytes included, is copied. The source is UTF-8; a source that is not
// valid UTF-8 is read as CP1251. The result is at most three times the source's length.
std::string Rus2Lat(std::string_view source);

// The first `chars` characters of a UTF-8 text (a text that is not valid UTF-8 is read as CP1251
// first); a character is never cut in half.
std::string CutChars(std::string_view text, size_t chars);

}  // namespace alarms
