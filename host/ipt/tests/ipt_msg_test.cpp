// IP-T messages: the command table's names, the integrity check of candidates and scrambling.
#include "host/ipt/ipt_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vhost;

namespace {

// The announced length goes into the header as given, apart from the bytes really present, so a
// case can make the two disagree: length 8 with 5 data bytes gives 13 bytes whose header still
// says 8. The data bytes are zero.
std::vector<uint8_t> Wire(uint16_t code, uint8_t mark1, uint8_t mark2, uint32_t length,
                          int data = 0) {
  std::vector<uint8_t> w(kIptHeader + static_cast<size_t>(data));
  IptPutHeader(w.data(), code, mark1, mark2, length);
  return w;
}

// In these cases the letter follows the top bit of the code: 0x8101 gives Q, 0x0001 gives A, even
// for a code the table lacks.
TEST(IptMsg, CommandNames) {
  struct Case {
    uint16_t code;
    const char* text;
  } cases[] = {
      {0x8101, "[8101 Q-LOGINRQU]"},
      {0x0001, "[0001 A-LOGINRQU]"},
      {0xC002, "[C002 Q-Login scrambled]"},
      {0x1003, "[1003 A-ConnectionOpen]"},
      {0x7FFF, "[7FFF A-UnknownRequest]"},
      {0x9999, "[9999 Q-???]"},
      {0x0000, "[0000 A-???]"},
  };
  for (const Case& c : cases) {
    char text[64];
    const cmddef* row = CmdName(c.code, text, sizeof text);
    EXPECT_STREQ(text, c.text);
    // An unlisted code still yields a row, the closing one with code 0, so the row can be read
    // without a null check.
    EXPECT_EQ(row->code == 0, std::string(c.text).find("???") != std::string::npos);
  }
  // The last row ends the table.
  size_t rows = 0;
  while (IptCommands[rows].code != 0) ++rows;
  EXPECT_EQ(rows, 29u);
  EXPECT_STREQ(IptCommands[rows].name, "???");
}

// A positive result is the size of the complete message, 0 asks for more bytes, and a negative one
// rejects the candidate. Length 300 gives -3 with only the header at hand, so an excessive length
// is not waited for.
TEST(IptMsg, IntegrityOfCandidates) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int available;  // -1: all of them
    int result;
  } cases[] = {
      {"seven bytes", Wire(0x8101, 'N', 'K', 8), 7, 0},
      {"length below the header", Wire(0x8101, 'N', 'K', 7), -1, -1},
      {"length 300", Wire(0xC001, 0, 0, 300), -1, -3},
      {"length 256 complete", Wire(0xC001, 0, 0, 256, 248), -1, 256},
      {"length 256, 200 at hand", Wire(0xC001, 0, 0, 256, 248), 200, 0},
      {"unknown code", Wire(0x8033, 'N', 'K', 8), -1, -4},
      {"code 0", Wire(0x0000, 0, 0, 8), -1, -4},
      {"kind 0 with server marks", Wire(0x8007, 'K', 'N', 8), -1, -2},
      {"kind 0 with a number", Wire(0x0007, 5, 0, 8), -1, -2},
      {"kind 1 second mark set", Wire(0x9003, 7, 1, 8), -1, -2},
      {"kind 1 any sequence", Wire(0x9003, 200, 0, 12, 4), -1, 12},
      {"kind 0 from a peer", Wire(0x8008, 'N', 'K', 9, 1), -1, 9},
      {"more than the message", Wire(0x8008, 'N', 'K', 8, 5), -1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int available = c.available < 0 ? static_cast<int>(c.bytes.size()) : c.available;
    EXPECT_EQ(IsMsg(c.bytes.data(), available), c.result);
  }
}

// The key restarts after three bytes: byte 3 is 0x10 ^ 0x01 = 0x11, byte 6 is 0x1B ^ 0x01 = 0x1A.
TEST(IptMsg, ScrambleIsItsOwnInverseAndCyclesTheKey) {
  const uint8_t key[3] = {0x01, 0x80, 0xFF};
  const uint8_t in[7] = {0x00, 0x00, 0x00, 0x10, 0x20, 0x30, 0x1B};
  uint8_t out[7], back[7];
  Scramble(out, in, 7, key, 3);
  const uint8_t expected[7] = {0x01, 0x80, 0xFF, 0x11, 0xA0, 0xCF, 0x1A};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), std::vector<uint8_t>(expected, expected + 7));
  Scramble(back, out, 7, key, 3);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 7), std::vector<uint8_t>(in, in + 7));
  Scramble(out, out, 7, key, 3);  // in place
  EXPECT_EQ(std::vector<uint8_t>(out, out + 7), std::vector<uint8_t>(in, in + 7));
}

}  // namespace
