// The printed page: its layout and control sequences, the letters per LANG, the colour rows, and
// the settings of the parameter string.
#include <gtest/gtest.h>

#include <string>

#include "alarm/printer/printer.h"
#include "alarm/printer/tests/printer_testing.h"
#include "tests/support/temp_home.h"
#include "tests/support/time_zone.h"

using namespace testing_support;
using namespace printer;

namespace {

// Checks whole pages byte for byte, then the letter conversion, the parameter string and the
// device names. Each page is built from a message with one fixed time, so the Moscow zone guard
// must be in place before BuildPage formats it. The expected strings are in the printer's
// encoding, while sources and texts go in as UTF-8.
PrintMessage Message(const char* source, const char* text, int32_t colour = 0) {
  PrintMessage m;
  m.time = static_cast<uint32_t>(Utc(2009, 3, 5, 7, 4, 5));  // 10:04:05 in Moscow
  std::snprintf(m.source, sizeof m.source, "%s", source);
  std::snprintf(m.text, sizeof m.text, "%s", text);
  m.colour = colour;
  return m;
}

// Colour code 0 is a zero byte, so the three-byte sequence ESC r 0 needs its length given; built
// from a plain C string it would lose its last byte.
std::string Bytes(const char* text, size_t n) { return std::string(text, n); }

TEST(PrintPage, LayoutPerLanguageAndColour) {
  ZoneGuard zone(kZoneMsk);
  // Even the fixed Russian words of the record line are transliterated for LANG 0, since Rus2Lat
  // runs over the finished page.
  const std::string latin_head = "Nr:000005  Data: 05.03.2009 Vremja: 10:04:05   Ustrojstvo: ";
  struct {
    int color, lang, colour;
    const char* source;
    const char* text;
    std::string page;
  } const cases[] = {
      // LANG 0: the whole page in Latin letters, closing CR LF CR LF included.
      {0, 0, 0, "Счётчик 7", "Нет связи",
       latin_head + "\x1b" "ESchjotchik 7\r\n  ->>     Net svjazi \x1b" "F\r\n\r\n"},
      // COLOR: row 0 first and last, the message's row before its text; transliterated as well.
      {1, 0, 3, "Meter", "Жар",
       Bytes("\x1br\0", 3) + latin_head + "\x1b" "EMeter\r\n  ->>     \x1br\x02ZHar \x1b" "F\r\n\r\n" +
           Bytes("\x1br\0", 3)},
      // A colour index outside 0..8 prints in row 0.
      {1, 0, 9, "M", "t", Bytes("\x1br\0", 3) + latin_head + "\x1b" "EM\r\n  ->>     " + Bytes("\x1br\0", 3) +
                               "t \x1b" "F\r\n\r\n" + Bytes("\x1br\0", 3)},
      {1, 0, -1, "M", "t", Bytes("\x1br\0", 3) + latin_head + "\x1b" "EM\r\n  ->>     " + Bytes("\x1br\0", 3) +
                                "t \x1b" "F\r\n\r\n" + Bytes("\x1br\0", 3)},
      {1, 0, 8, "M", "t", Bytes("\x1br\0", 3) + latin_head + "\x1b" "EM\r\n  ->>     \x1br\x01" "t \x1b" "F\r\n\r\n" +
                              Bytes("\x1br\0", 3)},
      // LANG 2: code page 1251 as it stands.
      {0, 2, 0, "M", "Да",
       "Nr:000005  \xC4\xE0\xF2\xE0: 05.03.2009 \xC2\xF0\xE5\xEC\xFF: 10:04:05   "
       "\xD3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xEE: \x1b" "EM\r\n  ->>     \xC4\xE0 \x1b" "F\r\n\r\n"},
  };
  // Record number 5 is padded to 000005 by the page's format. In the colour cases the index is a
  // row and not the code sent: row 3 sends code 2 and row 8 sends code 1, while 9 and -1 fall back
  // to row 0.
  for (const auto& c : cases) {
    PrintSettings s;
    s.FColor = c.color;
    s.LangSet = c.lang;
    EXPECT_EQ(BuildPage(s, 5, Message(c.source, c.text, c.colour)), c.page) << c.text << " " << c.colour;
  }
}

TEST(PrintPage, GermanLettersForCodePage437) {
  ZoneGuard zone(kZoneMsk);
  PrintSettings s;
  s.LangSet = 1;
  // The Cyrillic letters are chosen for their bytes: in code page 1251 they are C4 D6 DC DF E4 F6
  // FC, the very values that TranslTbl reads as German letters. The last letter is a Latin a and
  // stays as it is.
  const std::string page = BuildPage(s, 1, Message("M", "ДЦЬЯдцьa"));
  EXPECT_NE(page.find("\x8E\x99\x9A\xE1\x84\x94\x81" "a \x1b" "F"), std::string::npos);
  std::string bytes = "\xC4\xD6\xDC\xDF\xE4\xF6\xFC\xC0x\x7F";
  // The count takes in each byte from 0x80 up, changed or not: seven German letters and C0, which
  // has no mapping, make 8. The x and 7F are not counted.
  EXPECT_EQ(TranslTbl(&bytes), 8);
  EXPECT_EQ(bytes, "\x8E\x99\x9A\xE1\x84\x94\x81\xC0x\x7F");
}

TEST(PrintPage, SettingsOfTheParameterString) {
  PrintSettings s;
  // SERVICE is the first item, which InitPrintServ skips, so it is not reported as unsupported.
  // PORTX counts as PORT because only the beginning of a key is compared.
  EXPECT_EQ(InitPrintServ("SERVICE=PRINTER PORTX=lpt2 COLOR=1 LANG=2 INI=\"x y\" BAUD=9600", &s), 1);
  EXPECT_EQ(s.DevName, "lpt2");  // upper-cased when the service starts
  EXPECT_EQ(s.FColor, 1);
  EXPECT_EQ(s.LangSet, 2);
  EXPECT_NE(printer_testing::ThreadLogText().find("PRINTER service: key BAUD not supported"), std::string::npos);
  PrintSettings d;
  // Keys that are absent leave their fields alone, so the defaults of PrintSettings remain.
  InitPrintServ("SERVICE=PRINTER", &d);
  EXPECT_EQ(d.DevName, "LPT1");
  EXPECT_EQ(d.FColor, 0);
  EXPECT_EQ(d.LangSet, 0);
}

TEST(PrintPage, DeviceFilesOfPorts) {
  TempHome home;
  char value[64] = "/dev/ttyUSB3";
  // A size of -1 stores the value, which DevicePath then reads back. The setting wins over the
  // numbering rule, by which LPT3 would be /dev/usb/lp2.
  ASSERT_EQ(RgGet("Printer.LPT3", value, -1), 1);
  EXPECT_EQ(DevicePath("LPT1"), "/dev/usb/lp0");
  EXPECT_EQ(DevicePath("LPT2"), "/dev/usb/lp1");
  EXPECT_EQ(DevicePath("LPT3"), "/dev/ttyUSB3");
  EXPECT_EQ(DevicePath("/tmp/Printer"), "/tmp/Printer");
}

}  // namespace
