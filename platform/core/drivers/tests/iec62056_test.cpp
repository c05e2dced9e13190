// The IEC 62056-21 frames of the readout driver: sign-on, identification, acknowledgement,
// block check, data sets, programming messages and the clock texts of a readout.
#include "platform/core/drivers/iec62056.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using namespace vcore::iec62056;

// Builds a data message as a meter sends it: STX, the block, ETX, then the check character. Bcc
// runs over the block and ETX, so the body is put together first and STX goes in front afterwards.
std::string Stx(const std::string& block) {
  std::string body = block + kEtx;
  return std::string(1, kStx) + body + static_cast<char>(Bcc(body));
}

// An empty address gives the bare "/?!" that addresses no particular meter. A space inside an
// address is accepted, while the characters that frame the sign-on ('/', '?', '!') and a text of
// 33 characters are refused.
TEST(Iec62056, SignOnCarriesTheAddressOrRefusesIt) {
  struct Case {
    std::string address;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, "/?!\r\n"},
      {"12345678", true, "/?12345678!\r\n"},
      {"AB 12", true, "/?AB 12!\r\n"},
      {"12!34", false, ""},   // would end the sign-on early
      {"1/?2", false, ""},
      {std::string(33, '1'), false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(SignOn(c.address, &out), c.ok) << c.address;
    // After a refusal only the result counts; what is left in out is not checked.
    if (c.ok) {
      EXPECT_EQ(out, c.bytes);
    }
  }
}

// The line splits by position: '/', three characters of manufacturer, one baud character, and the
// rest as ident. "/LGZ5\2_123456" thus gives "LGZ", '5' and "\2_123456". A trailing CR is dropped;
// a missing slash, a missing baud character, a control character or an overlong line is refused.
TEST(Iec62056, IdentificationLines) {
  struct Case {
    std::string line;
    bool ok;
    std::string manufacturer;
    char baud;
    std::string ident;
  } cases[] = {
      {"/LGZ5\\2_123456", true, "LGZ", '5', "\\2_123456"},
      {"/VLM4METER\r", true, "VLM", '4', "METER"},
      {"/ISk5ME162-0000", true, "ISk", '5', "ME162-0000"},
      {"LGZ5\\2", false, "", 0, ""},
      {"/LGZ", false, "", 0, ""},
      {"/LGZ5\x01X", false, "", 0, ""},
      {"/" + std::string(70, 'A'), false, "", 0, ""},
  };
  for (const Case& c : cases) {
    Identification id;
    ASSERT_EQ(ParseIdentification(c.line, &id), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(id.manufacturer, c.manufacturer);
    EXPECT_EQ(id.baud, c.baud);
    EXPECT_EQ(id.ident, c.ident);
  }
}

// The rate doubles with each step from 300, so '5' means 300 * 32 = 9600. A character outside '0'
// to '6' gives 0, which a caller can tell from a rate; '/' and '7' are the direct neighbours of
// that range.
TEST(Iec62056, ModeCBaudCharacters) {
  const std::pair<char, int> cases[] = {{'0', 300}, {'1', 600}, {'2', 1200}, {'3', 2400}, {'4', 4800},
                                        {'5', 9600}, {'6', 19200}, {'7', 0}, {'A', 0}, {'/', 0}};
  for (auto [z, bps] : cases) EXPECT_EQ(BaudOf(z), bps) << z;
}

// The answer is ACK, '0', the baud character, the mode digit and CR LF; the last digit is '0' for
// a readout and '1' for programming. The literals are split after "\x06" because a hex escape
// would swallow the digits that follow it.
TEST(Iec62056, AcknowledgementSelectsReadoutOrProgramming) {
  EXPECT_EQ(Acknowledgement('5', false), std::string("\x06" "050\r\n"));
  EXPECT_EQ(Acknowledgement('3', true), std::string("\x06" "031\r\n"));
}

TEST(Iec62056, DataMessagesAreCheckedByTheirBlockCheckCharacter) {
  // This frame opens with STX and carries no command, so the command comes back empty and the
  // block is what lies between STX and ETX.
  std::string good = Stx("1.8.0(00123.456*kWh)\r\n!\r\n");
  std::string command, block, why;
  ASSERT_TRUE(ParseMessage(good, &command, &block, &why)) << why;
  EXPECT_EQ(command, "");
  EXPECT_EQ(block, "1.8.0(00123.456*kWh)\r\n!\r\n");

  std::string bad = good;
  // XOR with a value other than zero changes the byte whatever it was, so the check must fail.
  bad.back() = static_cast<char>(bad.back() ^ 0x55);
  EXPECT_FALSE(ParseMessage(bad, &command, &block, &why));
  EXPECT_EQ(why, "bad block check character");

  // The check covers ETX but not STX: a BCC computed over STX as well is wrong.
  std::string over_stx = good;
  // The block check is a plain XOR, so one more XOR with STX gives the character a sender would
  // get if it had counted STX in.
  over_stx.back() = static_cast<char>(over_stx.back() ^ kStx);
  EXPECT_FALSE(ParseMessage(over_stx, &command, &block, &why));

  EXPECT_FALSE(ParseMessage("1.8.0(1)" + std::string(1, kEtx) + "x", &command, &block, &why));  // no STX
  EXPECT_FALSE(ParseMessage(good + "x", &command, &block, &why));                            // bytes after the BCC
}

TEST(Iec62056, MessageLengthWaitsForTheCheckCharacter) {
  std::string good = Stx("F.F(0)\r\n!\r\n");
  // A length of 0 means that more bytes are needed. Stopping at ETX would cut the message off
  // before its check character and leave that byte at the head of the next one.
  EXPECT_EQ(MessageLength(good.substr(0, good.size() - 1)), 0u);  // ETX came, its BCC not yet
  EXPECT_EQ(MessageLength(good), good.size());
  // Bytes that already belong to a following message are not counted.
  EXPECT_EQ(MessageLength(good + "\x02" "more"), good.size());
  EXPECT_EQ(MessageLength("\x02" "1.8.0("), 0u);
}

// What CommandMessage writes, ParseMessage must take apart again into the same command and data,
// including B0, which has no data at all.
TEST(Iec62056, ProgrammingMessagesRoundTrip) {
  struct Case {
    std::string command, data;
  } cases[] = {{"P0", "(12345678)"}, {"P1", "(secret)"}, {"W1", "0.9.1(12:30:05)"}, {"B0", ""}};
  for (const Case& c : cases) {
    std::string message = CommandMessage(c.command, c.data);
    EXPECT_EQ(message[0], kSoh);
    std::string command, block, why;
    ASSERT_TRUE(ParseMessage(message, &command, &block, &why)) << c.command << ": " << why;
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(block, c.data);
  }
  // The break's check character covers "B0" and ETX: 'B' ^ '0' ^ ETX.
  EXPECT_EQ(CommandMessage("B0", ""), std::string("\x01" "B0\x03") + static_cast<char>('B' ^ '0' ^ 0x03));
}

TEST(Iec62056, DataBlocksSplitIntoDataSets) {
  int bad = 0;
  // Five lines give data sets. The three bad ones are "garbage" without a bracket, "(no address)"
  // with nothing before it and "1.8.2(unclosed" without its end. The empty line and the closing
  // "!" count as neither, and lines may end in LF or CR LF.
  auto sets = ParseDataBlock(
      "F.F(00000000)\n1.8.1(00498.019*kWh)\r\n1.8.1*64(00497.703)\n32.32.0(0008)(10-04-02 15:33)\n"
      "81.7.0(   0*Deg)\ngarbage\n(no address)\n1.8.2(unclosed\n\n!\r\n",
      &bad);
  ASSERT_EQ(sets.size(), 5u);
  EXPECT_EQ(bad, 3);
  EXPECT_EQ(sets[0].address, "F.F");
  EXPECT_EQ(sets[1].address, "1.8.1");
  EXPECT_EQ(sets[1].values, std::vector<std::string>{"00498.019*kWh"});
  EXPECT_EQ(sets[2].address, "1.8.1*64");
  EXPECT_EQ(sets[3].values, (std::vector<std::string>{"0008", "10-04-02 15:33"}));
  // Blanks inside the brackets stay in the value; ValueNumber deals with them later.
  EXPECT_EQ(sets[4].values[0], "   0*Deg");
}

TEST(Iec62056, ALineMayCarrySeveralDataSets) {
  int bad = 0;
  // A '(' straight after a ')' adds a value to the same set, while other text there starts the
  // next address. A blank between two sets is skipped and is not part of the address. Junk at the
  // end of a line is counted but does not cost the set before it.
  auto sets = ParseDataBlock("1.8.0(1*kWh)1.8.1(2*kWh) 1.8.2(3)(24-03-01 00:00)\r\n1.8.3(4)junk\r\n", &bad);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(bad, 1);  // "junk" after the last set of the second line
  EXPECT_EQ(sets[0].address, "1.8.0");
  EXPECT_EQ(sets[1].address, "1.8.1");
  EXPECT_EQ(sets[1].values, std::vector<std::string>{"2*kWh"});
  EXPECT_EQ(sets[2].address, "1.8.2");
  EXPECT_EQ(sets[2].values, (std::vector<std::string>{"3", "24-03-01 00:00"}));
  EXPECT_EQ(sets[3].address, "1.8.3");
}

// The number is what stands before '*', with leading blanks and zeros allowed. The whole of that
// part must be numeric, so "10-04-02 15:33" is refused and not read as 10.
TEST(Iec62056, ValueTexts) {
  struct Case {
    std::string text;
    bool ok;
    double v;
  } cases[] = {{"00498.019*kWh", true, 498.019}, {"   0*Deg", true, 0}, {"-12.5", true, -12.5},
               {" 0.63", true, 0.63},           {"0008", true, 8},     {"10-04-02 15:33", false, 0},
               {"", false, 0},                  {"*kWh", false, 0},    {"12.3.4", false, 0}};
  for (const Case& c : cases) {
    // None of the expected values is -1, so a success that leaves v untouched is noticed, even
    // where 0 is expected.
    double v = -1;
    EXPECT_EQ(ValueNumber(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.v) << c.text;
    }
  }
}

TEST(Iec62056, ClockTexts) {
  int a, b, c;
  EXPECT_TRUE(ClockTime("12:30:05", &a, &b, &c));
  // Packs the three parts into one number: 12 * 10000 + 30 * 100 + 5 = 123005.
  EXPECT_EQ(a * 10000 + b * 100 + c, 123005);
  EXPECT_TRUE(ClockTime("235959", &a, &b, &c));
  EXPECT_FALSE(ClockTime("24:00:00", &a, &b, &c));
  EXPECT_FALSE(ClockTime("12:60:00", &a, &b, &c));
  EXPECT_FALSE(ClockTime("12-30-05", &a, &b, &c));
  EXPECT_TRUE(ClockDate("24-02-29", &a, &b, &c));
  // The two-digit year 24 comes back as 2024.
  EXPECT_EQ(a * 10000 + b * 100 + c, 20240229);
  EXPECT_FALSE(ClockDate("24-13-01", &a, &b, &c));
  EXPECT_FALSE(ClockDate("24-01-00", &a, &b, &c));
}

// Dashes mean year first, dots mean day first, and bare digits are year first with 6, 10 or 12 of
// them. Missing seconds become 0 and a missing time becomes midnight. An hour without minutes is
// refused in both forms, "10-08-01 13" and "10080113", as are days the month does not have.
TEST(Iec62056, ResetTimesInTheFormsMetersWrite) {
  struct Case {
    const char* text;
    bool ok;
    Stamp at;
  } cases[] = {
      {"10-08-01 00:00", true, {2010, 8, 1, 0, 0, 0}},
      {" 10-08-01 13:45:07 ", true, {2010, 8, 1, 13, 45, 7}},
      {"2010-08-01 13:45", true, {2010, 8, 1, 13, 45, 0}},
      {"01.08.10 13:45", true, {2010, 8, 1, 13, 45, 0}},
      {"01.08.2010 13:45:07", true, {2010, 8, 1, 13, 45, 7}},
      {"1008011345", true, {2010, 8, 1, 13, 45, 0}},
      {"100801134507", true, {2010, 8, 1, 13, 45, 7}},
      {"100801", true, {2010, 8, 1, 0, 0, 0}},
      {"10-08-01", true, {2010, 8, 1, 0, 0, 0}},
      {"24-02-29 00:00", true, {2024, 2, 29, 0, 0, 0}},
      {"23-02-29 00:00", false, {}},
      {"10-08-01 25:00", false, {}},
      {"10-13-01 00:00", false, {}},
      {"10-04-31 00:00", false, {}},
      {"08/01/10 13:45", false, {}},
      {"10080113", false, {}},
      {"10-08-01 13", false, {}},
      {"10-08-01T13:45", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    Stamp s;
    ASSERT_EQ(StampText(c.text, &s), c.ok) << c.text;
    if (!c.ok) continue;
    // Ties all six fields into one comparison, so a single wrong field fails the case and the text
    // printed names it.
    EXPECT_EQ(std::tie(s.year, s.month, s.day, s.hour, s.minute, s.second),
              std::tie(c.at.year, c.at.month, c.at.day, c.at.hour, c.at.minute, c.at.second))
        << c.text;
  }
}

}  // namespace
