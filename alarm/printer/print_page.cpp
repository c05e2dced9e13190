// The printed page of one alarm message: the record line, the source in bold, the text in the
// message's colour, and the conversion of the letters for the printer.
#include <cstdio>

#include "alarm/text/alarm_text.h"
#include "common/base/textcode.h"
#include "common/time/timemod.h"
#include "alarm/printer/printer.h"

using namespace vcommon;

namespace printer {

namespace {

// Epson colour numbers of the rows.
constexpr unsigned char kColourCodes[kColours] = {0, 3, 6, 2, 1, 5, 4, 4, 1};
constexpr char kBoldOn[] = "\x1b" "E";
constexpr char kBoldOff[] = "\x1b" "F";

}  // namespace

std::string PrnColor(int32_t index) {
  if (index < 0 || index >= kColours) index = 0;
  return std::string{'\x1b', 'r', static_cast<char>(kColourCodes[index])};
}

int TranslTbl(std::string* bytes) {
  int high = 0;
  for (char& c : *bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    ++high;
    switch (b) {
      case 0xC4: c = static_cast<char>(0x8E); break;  // Ä
      case 0xD6: c = static_cast<char>(0x99); break;  // Ö
      case 0xDC: c = static_cast<char>(0x9A); break;  // Ü
      case 0xDF: c = static_cast<char>(0xE1); break;  // ß
      case 0xE4: c = static_cast<char>(0x84); break;  // ä
      case 0xF6: c = static_cast<char>(0x94); break;  // ö
      case 0xFC: c = static_cast<char>(0x81); break;  // ü
      default: break;
    }
  }
  return high;
}

std::string BuildPage(const PrintSettings& settings, uint32_t number, const PrintMessage& m) {
  char date[kFormatTimeSize];
  FormatTime(date, "Дата: %d.%m.%Y Время: %X", m.time);
  char head[256];
  std::snprintf(head, sizeof head, "Nr:%06u  %s   Устройство: ", number, date);
  std::string page;
  if (settings.FColor) page += PrnColor(0);
  page += head;
  page += kBoldOn;
  page += m.source;
  page += "\r\n  ->>     ";
  if (settings.FColor) page += PrnColor(m.colour);
  page += m.text;
  page += " ";
  page += kBoldOff;
  page += "\r\n\r\n";
  if (settings.FColor) page += PrnColor(0);
  if (settings.LangSet == 0) return Utf8ToCp1251(alarms::Rus2Lat(page));
  page = Utf8ToCp1251(page);
  if (settings.LangSet == 1) TranslTbl(&page);
  return page;
}

}  // namespace printer
