// Reading maket headers and data lines: the header's fields and dates, the line's code, name,
// fields and unit, and the refusal of what does not fit.
#include <gtest/gtest.h>

#include <string>

#include "utilities/Tarnwick/maket_text.h"

namespace {

using tarnwick::MaketError;

TEST(MaketHeader, FieldsAndDates) {
  struct Case {
    const char* line;
    int year, month, day;
    const char* serial;
    const char* name;
  } cases[] = {
      {"((//30817:20150326:1234:5:++", 2015, 3, 26, "1234_5", "Объект 1234_5"},
      {"((//30817:150326:1234\"ПС Северная\":++:", 2015, 3, 26, "1234", "ПС Северная"},
      {"((//30917:0326:77:++", 2014, 3, 26, "77", "Объект 77_"},    // read on 15 January 2015
      {"((//30917:0115:77:++", 2015, 1, 15, "77", "Объект 77_"},    // today is no future date
      {"  ((//30818:20151025: 9 :01:x++y", 2015, 10, 25, "9_01", "Объект 9_01"},
  };
  for (const Case& c : cases) {
    tarnwick::MaketHeader h = tarnwick::ParseHeader(c.line, 2015, 1, 15);
    // Only a date of four digits is moved back a year: 20150326 and 150326 also lie after 15
    // January 2015 and keep their year.
    EXPECT_EQ(h.year, c.year) << c.line;
    EXPECT_EQ(h.month, c.month) << c.line;
    EXPECT_EQ(h.day, c.day) << c.line;
    // Blanks around the code are dropped, and the subcode stays text, so "01" keeps its zero in
    // "9_01".
    EXPECT_EQ(h.Serial(), c.serial) << c.line;
    // Without a subcode the made-up name still ends in "_" ("Объект 77_"), while the serial number
    // is plain "77".
    EXPECT_EQ(h.DeviceName(), c.name) << c.line;
  }
  EXPECT_EQ(tarnwick::ParseHeader("((//30818:20151025:9:++", 2015, 1, 1).model, 30818);
}

TEST(MaketHeader, RefusalsSayWhy) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"(/30817:20150326:1234:++", "'((//' absent in 1st line"},
      {"((//30817", "отсутствует код макета"},
      {"((//30817:20150326", "1st line uncomplete"},
      {"((//30817:2015032:1:++", "не распознана дата, д.б. YYYYMMDD или YYMMDD или MMDD"},
      {"((//30817:20151326:1:++", "не распознана дата, д.б. YYYYMMDD или YYMMDD или MMDD"},
      {"((//30817:2015O326:1:++", "не распознана дата, д.б. YYYYMMDD или YYMMDD или MMDD"},
      {"((//30817:20150326:1234", "отсутствует код обьекта"},
      {"((//30817:20150326:1234:5:", "Отсутствует '++' в первой строке"},
      {"((//30817:20150326:::++", "отсутствует код обьекта"},
  };
  for (const Case& c : cases) {
    try {
      // Seven digits, month 13 and a letter O among the digits share one reason. The object code
      // counts as absent both when it is empty and when no colon closes it, as in "1234" at the
      // end of the line.
      tarnwick::ParseHeader(c.line, 2015, 1, 15);
      ADD_FAILURE() << c.line;
    } catch (const MaketError& e) {
      EXPECT_STREQ(e.what(), c.reason) << c.line;
    }
  }
  // One character over kMaxFieldChars (63): the code must be refused, since a cut one could name
  // another device.
  std::string long_code = "((//30817:20150326:" + std::string(64, '1') + ":++";
  EXPECT_THROW(tarnwick::ParseHeader(long_code, 2015, 1, 15), MaketError);
}

TEST(MaketLine, CodeNameFieldsAndUnit) {
  // The first "*" parts the value from the unit, so the unit may hold a "*" itself; it ends at the
  // quote, and the x after it is dropped. A field counts only when a colon closes it, so "ignored"
  // is left out instead of being refused as no number.
  tarnwick::MaketLine l = tarnwick::ParseDataLine("(12\"Фидер 5\"):1234,5*кВт*ч\"x:1: :2,25::7:ignored");
  EXPECT_EQ(l.code, "12");
  EXPECT_EQ(l.name, "Фидер 5");
  EXPECT_EQ(l.unit, "кВт*ч");
  // Decimal commas have become points, and both the blank field and the one with no characters
  // come out as "", so later values keep their places.
  EXPECT_EQ(l.values, (std::vector<std::string>{"1234.5", "1", "", "2.25", "", "7"}));
  // "==))" ends the data: the 7 and 8 after it are not read.
  l = tarnwick::ParseDataLine("(A12):5:6:==))7:8:");
  EXPECT_EQ(l.code, "A12");
  EXPECT_EQ(l.name, "Линия A12");
  EXPECT_EQ(l.unit, "");
  EXPECT_EQ(l.values, (std::vector<std::string>{"5", "6"}));
  // 0x1A is the end-of-file mark of DOS texts, which may stand alone on a last line.
  EXPECT_TRUE(tarnwick::BlankLine(" \t\x1a\r"));
  EXPECT_FALSE(tarnwick::BlankLine(" x"));
}

TEST(MaketLine, RefusalsSayWhy) {
  struct Case {
    // A std::string, because two rows are put together at run time and the table has to own their
    // text.
    std::string line;
    const char* reason;
  } cases[] = {
      {"12):1:", "(line) absent"},
      {"(12:1:", "(line) absent"},
      {"(\"x\"):1:", "(line) absent"},
      {"(12):1:abc:", "значение 'abc' не число"},
      {"(12):1:" + std::string(64, '1') + ":", "значение длиннее 63 символов"},
      {"(12):" + std::string(101 * 2, ':'), "в строке линии 12 больше 100 полей"},
  };
  for (const Case& c : cases) {
    try {
      // A missing bracket on either side and a quoted name without a code give the same reason.
      // The 64 digits are one over the field limit, and the row of colons shows that empty fields
      // count towards the 100.
      tarnwick::ParseDataLine(c.line);
      ADD_FAILURE() << c.line;
    } catch (const MaketError& e) {
      EXPECT_STREQ(e.what(), c.reason) << c.line;
    }
  }
}

}  // namespace
