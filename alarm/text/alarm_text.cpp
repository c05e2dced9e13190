// The texts shared by the alarm services: the transliteration table (33 capital and 33 small
// letters; the small ж is "zn" and both signs are an apostrophe, as the system has always printed
// them) and the cut of a text by characters.
#include <cstdint>

#include "alarm/text/alarm_text.h"
#include "common/base/textcode.h"

using namespace vcommon;

namespace alarms {

namespace {

struct rus2lat {
  char32_t cyr;
  const char* lat;
};

constexpr rus2lat _rus2Lat[] = {
    {U'А', "A"},  {U'а', "a"},  {U'Б', "B"},   {U'б', "b"},   {U'В', "V"},  {U'в', "v"},
    {U'Г', "G"},  {U'г', "g"},  {U'Д', "D"},   {U'д', "d"},   {U'Е', "E"},  {U'е', "e"},
    {U'Ё', "JO"}, {U'ё', "jo"}, {U'Ж', "ZH"},  {U'ж', "zn"},  {U'З', "Z"},  {U'з', "z"},
    {U'И', "I"},  {U'и', "i"},  {U'Й', "J"},   {U'й', "j"},   {U'К', "K"},  {U'к', "k"},
    {U'Л', "L"},  {U'л', "l"},  {U'М', "M"},   {U'м', "m"},   {U'Н', "N"},  {U'н', "n"},
    {U'О', "O"},  {U'о', "o"},  {U'П', "P"},   {U'п', "p"},   {U'Р', "R"},  {U'р', "r"},
    {U'С', "S"},  {U'с', "s"},  {U'Т', "T"},   {U'т', "t"},   {U'У', "U"},  {U'у', "u"},
    {U'Ф', "F"},  {U'ф', "f"},  {U'Х', "KH"},  {U'х', "kh"},  {U'Ц', "TS"}, {U'ц', "ts"},
    {U'Ч', "CH"}, {U'ч', "ch"}, {U'Ш', "SH"},  {U'ш', "sh"},  {U'Щ', "SCH"}, {U'щ', "sch"},
    {U'Ъ', "'"},  {U'ъ', "'"},  {U'Ы', "Y"},   {U'ы', "y"},   {U'Ь', "'"},  {U'ь', "'"},
    {U'Э', "E"},  {U'э', "e"},  {U'Ю', "JU"},  {U'ю', "ju"},  {U'Я', "JA"}, {U'я', "ja"},
};
static_assert(sizeof _rus2Lat / sizeof _rus2Lat[0] == 66);

const char* Latin(char32_t c) {
  for (const rus2lat& r : _rus2Lat) {
    if (r.cyr == c) return r.lat;
  }
  return nullptr;
}

// Length of the UTF-8 sequence that starts with byte b (1 for anything that starts none).
size_t SequenceLength(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

// The code point of a two-byte sequence (every letter of the table is one).
char32_t TwoBytes(const std::string& s, size_t i) {
  return (static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x1F) << 6) |
         (static_cast<unsigned char>(s[i + 1]) & 0x3F);
}

}  // namespace

std::string Rus2Lat(std::string_view source) {
  const std::string text = ToUtf8(source);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
    const char* lat = n == 2 && i + 1 < text.size() ? Latin(TwoBytes(text, i)) : nullptr;
    if (lat != nullptr) {
      out += lat;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string CutChars(std::string_view text, size_t chars) {
  const std::string utf8 = ToUtf8(text);
  size_t i = 0;
  for (size_t c = 0; c < chars && i < utf8.size(); ++c) {
    i += SequenceLength(static_cast<unsigned char>(utf8[i]));
  }
  return utf8.substr(0, i < utf8.size() ? i : utf8.size());
}

}  // namespace alarms
