// The meter side of the exchange without a port: sign-ons as reading sides send them (split,
// behind garbage, with parity bits), the acknowledgement, the readout with its block check
// character and clock lines, a sign-on that never ends; and the readout file's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/iec1107/meter.h"
#include "protocols/iec1107/readout.h"
#include "tests/support/temp_home.h"

namespace {

using namespace iec1107;

// Runs the meter in memory, with a string in place of the line. LineMeter::Hear copies text into
// the receive buffer in reads of a chosen size, Write gathers the answers, and Take returns them
// and empties the string, so that a check sees only what was sent since the Take before it. The
// fixed clock makes the time and date lines predictable. The ReadoutFile tests call ParseReadout
// directly and compare the lines or the fault text.
const std::string kIdent = std::string("/LGZ5\\2_123456") + "\r\n";
const std::string kAckReadout = std::string("\x06") + "050\r\n";

std::vector<std::string> BuiltInLines() {
  std::vector<std::string> lines;
  std::string why;
  EXPECT_TRUE(ParseReadout(BuiltInReadout(), &lines, &why)) << why;
  return lines;
}

// A meter whose line is a string and whose clock stands at 2026-03-07 09:05:04 local time.
class LineMeter : public ReadoutMeter {
 public:
  LineMeter() : ReadoutMeter(BuiltInLines()) {}
  // Hands the bytes over in reads of at most `piece` bytes, as a port would.
  void Hear(const std::string& bytes, size_t piece = 4096) {
    size_t at = 0;
    while (at < bytes.size()) {
      // With no room n would be 0 and the loop would not end, so the test fails here instead of
      // hanging.
      if (ReceiveRoom() == 0) {
        ADD_FAILURE() << "the receive buffer is full and stays full";
        return;
      }
      size_t n = std::min({piece, bytes.size() - at, ReceiveRoom()});
      std::memcpy(ReceiveTail(), bytes.data() + at, n);
      Received(n);
      at += n;
    }
  }
  std::string Take() { return std::exchange(written, ""); }
  std::string written;
  int writes = 0;
  int overflows = 0;

 protected:
  void Write(const uint8_t* bytes, size_t n) override {
    written.append(reinterpret_cast<const char*>(bytes), n);
    ++writes;
  }
  time_t Now() override {
    struct tm tm {};
    // Years count from 1900 and months from 0: 126 is 2026 and 2 is March.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 4;
    // A negative value lets mktime find out whether daylight saving applies, so the mark is
    // 09:05:04 on the local clock.
    tm.tm_isdst = -1;
    return mktime(&tm);
  }
  void Overflow() override { ++overflows; }
};

std::string WithParity(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    int ones = __builtin_popcount(u);
    // '/' is 0x2F with five ones and becomes 0xAF; '?' is 0x3F with six and stays as it is.
    out += static_cast<char>(ones % 2 != 0 ? (u | 0x80) : u);  // even parity in bit 7
  }
  return out;
}

TEST(Exchange, SignOnsThatAreAnsweredOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t piece;
  };
  // The explicit length 8 keeps the leading NUL in the garbage, which holds a '/' and a '?' that
  // are not adjacent, so only the pair may count as a start. The bytes of the last case are "/?!"
  // CR LF with 0x80 added to each.
  const Case cases[] = {
      {"plain", "/?!\r\n", 4096},
      {"with an address", "/?12345678!\r\n", 4096},
      {"byte by byte", "/?!\r\n", 1},
      {"in two reads", "/?00!\r\n", 4},
      {"behind garbage", std::string("\x00\xff zz/x?/", 8) + "/?!\r\n", 3},
      {"with parity bits", WithParity("/?!\r\n"), 4096},
      {"every bit 7 set", "\xaf\xbf\xa1\x8d\x8a", 4096},
  };
  for (const Case& c : cases) {
    LineMeter m;
    m.Hear(c.bytes, c.piece);
    EXPECT_EQ(m.Take(), kIdent) << c.name;
    // Identification and CR LF are two Sends but one Flush, hence one write.
    EXPECT_EQ(m.writes, 1) << c.name;
    EXPECT_EQ(m.state(), kIdentified) << c.name;
    EXPECT_EQ(m.fill(), 0u) << c.name;
  }
}

TEST(Exchange, WhatIsNotYetASignOnGetsNoAnswer) {
  // The first three begin properly but lack the full "!" CR LF. The other three have no "/?", so
  // the meter drops all but their last byte.
  const char* cases[] = {"/?", "/?12!", "/?!\r", "?!\r\n", "/!\r\n", "garbage\r\n"};
  for (const char* c : cases) {
    LineMeter m;
    m.Hear(c);
    EXPECT_EQ(m.Take(), "") << c;
    EXPECT_EQ(m.state(), kWaitSignOn) << c;
  }
}

TEST(Exchange, TheAcknowledgementGetsTheReadout) {
  LineMeter m;
  m.Hear("/?!\r\n");
  ASSERT_EQ(m.Take(), kIdent);
  // Reads of two bytes bring the fill to 2, 4 and 6; only the third completes the acknowledgement.
  m.Hear(WithParity(kAckReadout), 2);
  std::string r = m.Take();
  ASSERT_GT(r.size(), 10u);
  EXPECT_EQ(m.state(), kWaitSignOn);
  EXPECT_EQ(r.front(), '\x02');
  // The block check character covers everything after STX up to and including ETX.
  uint8_t bcc = 0;
  for (size_t i = 1; i + 1 < r.size(); ++i) bcc ^= static_cast<uint8_t>(r[i]);
  EXPECT_EQ(static_cast<uint8_t>(r.back()), bcc);
  // The last five bytes are '!', CR, LF, ETX and the check character, which is left out here
  // because its value depends on the lines.
  EXPECT_EQ(r.substr(r.size() - 5, 4), "!\r\n\x03");
  std::vector<std::string> lines;
  size_t at = 1;
  // Splitting stops at the line that starts with '!', so the check character is not searched even
  // if it happens to equal LF.
  for (size_t lf; (lf = r.find('\n', at)) != std::string::npos && r.compare(at, 1, "!") != 0; at = lf + 1)
    lines.push_back(r.substr(at, lf - at));
  // The 109 lines of the built-in readout, then the time at index 109 and the date at 110.
  ASSERT_EQ(lines.size(), 111u);
  EXPECT_EQ(lines[0], "F.F(00000000)");
  EXPECT_EQ(lines[1], "C.1.0(11111111)");
  EXPECT_EQ(lines[2], "1.8.1(00498.019*kWh)");
  EXPECT_EQ(lines[3], "1.8.1*64(00497.703)");
  EXPECT_EQ(lines[109], "0.9.1(09:05:04)");
  EXPECT_EQ(lines[110], "0.9.2(26-03-07)");
  // The count runs on over both answers, since only Reset clears it.
  EXPECT_EQ(m.out(), kIdent.size() + r.size());

  // The next sign-on starts the exchange again.
  m.Hear("/?!\r\n");
  EXPECT_EQ(m.Take(), kIdent);
}

TEST(Exchange, AnAcknowledgementOfAnotherFormEndsTheExchange) {
  // Each case has six bytes, enough for the meter to decide: a first byte other than ACK, CR and
  // LF swapped, CR LF one place early, and a new sign-on instead of an acknowledgement. The
  // literals are split because a hex escape would take the digits after it as its own.
  const std::string cases[] = {"\x15" "050\r\n", "\x06" "050\n\r", "\x06" "05\r\n\r", "/?!\r\n!"};
  for (const std::string& c : cases) {
    LineMeter m;
    m.Hear("/?!\r\n");
    m.Take();
    m.Hear(c);
    EXPECT_EQ(m.Take(), "") << c;
    EXPECT_EQ(m.state(), kWaitSignOn) << c;
    m.Hear("/?!\r\n");
    EXPECT_EQ(m.Take(), kIdent) << c;
  }
  // Five bytes of an acknowledgement wait for the sixth.
  LineMeter m;
  m.Hear("/?!\r\n");
  m.Take();
  m.Hear(kAckReadout.substr(0, 5));
  EXPECT_EQ(m.Take(), "");
  EXPECT_EQ(m.state(), kIdentified);
  m.Hear("\n");
  EXPECT_EQ(m.Take().front(), '\x02');
}

TEST(Exchange, ASignOnThatNeverEndsIsDroppedWhenTheBufferFills) {
  LineMeter m;
  // The text has 1538 bytes. Five reads of 100 and one of 12 fill the 512-byte buffer, which is
  // then cleared. The 1026 sevens left over contain no "/?", so each later read is cut down to one
  // byte, and the sign-on below is found behind that byte.
  m.Hear("/?" + std::string(kReceiveSize * 3, '7'), 100);
  EXPECT_EQ(m.Take(), "");
  EXPECT_GE(m.overflows, 1);
  EXPECT_LT(m.fill(), kReceiveSize);
  m.Hear("/?!\r\n");
  EXPECT_EQ(m.Take(), kIdent);
}

TEST(Exchange, TheSendBufferRefusesWhatDoesNotFit) {
  LineMeter m;
  std::string big(kSendSize, 'x');
  // Fills the buffer to its last byte. Send does not flush, so the next byte has no place, and a
  // refused byte is not counted in out().
  EXPECT_TRUE(m.Send(big.data(), big.size()));
  EXPECT_FALSE(m.Send(uint8_t{'y'}));
  EXPECT_EQ(m.out(), kSendSize);
}

TEST(ReadoutFile, TheBuiltInReadoutIsTheInstalledFile) {
  std::vector<std::string> lines = BuiltInLines();
  ASSERT_EQ(lines.size(), 109u);
  std::string text = testing_support::ReadFile(IEC1107_READOUT_FILE);
  EXPECT_EQ(text, std::string(BuiltInReadout()));
  // The identifiers in their order.
  const char* expected[] = {"F.F", "C.1.0", "1.8.1", "1.8.1*64", "1.8.1*63", "1.8.1*62", "1.8.2"};
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find('(')), expected[i]) << i;
  // Indexes count parsed lines from 0, without comments and empty lines; 108 is the last of the
  // 109.
  EXPECT_EQ(lines[64].substr(0, lines[64].find('(')), "4.8.0*63");
  EXPECT_EQ(lines[66], "C.8.0(01397113)");
  EXPECT_EQ(lines[70], "0.1.0(64)");
  EXPECT_EQ(lines[71], "0.1.0*64(10-08-01 00:00)");
  EXPECT_EQ(lines[74], "C.6.0(023285h)");
  EXPECT_EQ(lines[108], "73.7( 0.63)");
}

TEST(ReadoutFile, BadLinesAreRefusedWithTheirNumber) {
  struct Case {
    std::string text;
    std::string why;
  };
  // The third case shows that a comment and an empty line are counted in the number. The line with
  // 80 zeros has 87 characters: six before them and one after.
  const Case cases[] = {
      {"F.F(0)\n1.8.0\n", "line 2: not an address followed by \"(value)\""},
      {"(12)\n", "line 1: not an address followed by \"(value)\""},
      {"# c\n\n1.8.0(1)x\n", "line 3: text after a value"},
      {"1.8.0(1\n", "line 1: a value without its ')'"},
      {"1.8.0((1))\n", "line 1: a '(' inside a value"},
      {"1 .8(1)\n", "line 1: a bad character in the address"},
      {"1.8.0(1!)\n", "line 1: a '!', which would end the readout"},
      {"1.8.0(\x02)\n", "line 1: a character that is not printable ASCII"},
      {"1.8.0(" + std::string(80, '0') + ")\n", "line 1: longer than 78 characters"},
      {"# only a comment\n", "no readout lines"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    std::string why;
    EXPECT_FALSE(ParseReadout(c.text, &lines, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    EXPECT_TRUE(lines.empty());
  }
  std::string many;
  // A line has 67 characters without its CR and takes 68 bytes with its LF. 119 lines take 8092 of
  // the 8128 bytes allowed; the 120th would bring them to 8160.
  for (int i = 0; i < 200; ++i) many += "1.8.0(" + std::string(60, '1') + ")\r\n";
  std::vector<std::string> lines;
  std::string why;
  EXPECT_FALSE(ParseReadout(many, &lines, &why));
  EXPECT_EQ(why, "line 120: the readout does not fit its buffer");
  // The first line ends with CR LF and the last with nothing; both are taken, and the CR is not
  // part of the result.
  EXPECT_TRUE(ParseReadout("1.8.0(1)(2)\r\n32.32.0(0008)(10-04-02 15:33)", &lines, &why)) << why;
  EXPECT_EQ(lines, (std::vector<std::string>{"1.8.0(1)(2)", "32.32.0(0008)(10-04-02 15:33)"}));
}

}  // namespace
