// Link strings: what each item sets, and the refusals with their texts.
#include <gtest/gtest.h>

#include "platform/comm/comm.h"
#include "platform/comm/link_address.h"
#include "tests/support/temp_home.h"

namespace {

using vcomm::LinkAddress;
using vcomm::ParseLink;

// Feeds link strings to ParseLink and checks both outcomes: 1 with the fields of LinkAddress
// filled in, or an error code with a text that says what was wrong. Items are separated by '/',
// and which of them are present decides the kind: TCP with SOCKET, a COM or DEV line, or a line or
// socket under ATMODEM or MOXSIM. The last test follows the number that COM leaves in the address
// on to ComDevice, which turns it into a device path.
TEST(LinkAddress, ReadsEveryKind) {
  LinkAddress s;
  std::string e;
  ASSERT_EQ(ParseLink("TCP:2404/SOCKET:10.0.0.5", &s, &e), 1) << e;
  EXPECT_EQ(s.kind, LinkAddress::kTcp);
  EXPECT_EQ(s.port, 2404);
  EXPECT_EQ(s.host, "10.0.0.5");
  EXPECT_FALSE(s.listen);

  // Item names are read in either case. A host starting with '*' means listen: what follows the
  // star is the local address, so a bare '*' leaves it empty.
  ASSERT_EQ(ParseLink("tcp:951/socket:*", &s, &e), 1) << e;
  EXPECT_TRUE(s.listen);
  EXPECT_EQ(s.listen_address, "");
  ASSERT_EQ(ParseLink("TCP:951/SOCKET:*127.0.0.1", &s, &e), 1) << e;
  EXPECT_EQ(s.listen_address, "127.0.0.1");

  ASSERT_EQ(ParseLink("ASYNC/COM:2/SPEED:19200/FRAME:7E1", &s, &e), 1) << e;
  EXPECT_EQ(s.kind, LinkAddress::kSerial);
  EXPECT_EQ(s.com, 2);
  EXPECT_EQ(s.speed, 19200);
  EXPECT_EQ(s.frame, "7E1");

  // DEV: takes the rest of the string, '/' and ':' included.
  ASSERT_EQ(ParseLink("SPEED:115200/DEV:/dev/serial/by-id/usb-x:1", &s, &e), 1) << e;
  EXPECT_EQ(s.device, "/dev/serial/by-id/usb-x:1");
  EXPECT_EQ(s.speed, 115200);

  // The comma, dash and P of the phone number are kept as written, and so is the '&' in INIT. The
  // COM item only supplies the line here; ATMODEM decides the kind.
  ASSERT_EQ(ParseLink("ATMODEM:8,495-123P4/ASYNC/COM:2/INIT:AT&FE0/WAIT:90", &s, &e), 1) << e;
  EXPECT_EQ(s.kind, LinkAddress::kModem);
  EXPECT_EQ(s.phone, "8,495-123P4");
  EXPECT_EQ(s.init, "AT&FE0");
  EXPECT_EQ(s.wait_seconds, 90);
  EXPECT_EQ(s.com, 2);

  // Two ports are in play: 967 goes to control_port and 951 to port. They must differ, and the
  // socket must listen, as the refusals below show.
  ASSERT_EQ(ParseLink("MOXSIM:967/TCP:951/SOCKET:*", &s, &e), 1) << e;
  EXPECT_EQ(s.kind, LinkAddress::kMoxsim);
  EXPECT_EQ(s.control_port, 967);
  EXPECT_EQ(s.port, 951);
  EXPECT_TRUE(s.listen);
}

// Each row is a link, the code it must give and a fragment of the text. An empty link, or MOXSIM
// without a line or socket, is unsupported; the other rows are link errors, down to ports that are
// numbers but out of range, such as 99999.
TEST(LinkAddress, RefusesWhatItDoesNotKnow) {
  struct Case {
    const char* link;
    int code;
    const char* text;
  } cases[] = {
      {"", kVErrUnsupported, "unsupported"},
      {"UDP:5000/SOCKET:host", kVErrLink, "unknown item 'UDP:5000'"},
      {"X25:1234/TCP:25/SOCKET:mail", kVErrLink, "unknown item 'X25:1234'"},
      {"MOXSIM:967/TCP:951/SOCKET:host", kVErrLink, "needs SOCKET:*"},
      {"MOXSIM:951/TCP:951/SOCKET:*", kVErrLink, "other than its control port"},
      {"MOXSIM:967/TCP:0/SOCKET:*", kVErrLink, "other than its control port"},
      {"MOXSIM:0/TCP:951/SOCKET:*", kVErrLink, "bad control port"},
      {"MOXSIM:967/COM:1", kVErrLink, "not both"},
      {"MOXSIM:967", kVErrUnsupported, "unsupported"},
      {"TCP:99999/SOCKET:host", kVErrLink, "bad port"},
      {"TCP:2404", kVErrLink, "needs both"},
      {"SOCKET:host", kVErrLink, "needs both"},
      {"TCP:0/SOCKET:host", kVErrLink, "port above 0"},
      {"TCP:1/SOCKET:", kVErrLink, "empty host"},
      {"ASYNC", kVErrLink, "needs COM:<n> or DEV:<path>"},
      {"COM:0", kVErrLink, "bad port number"},
      {"COM:1/DEV:/dev/ttyS0", kVErrLink, "two devices"},
      {"COM:1/TCP:5/SOCKET:h", kVErrLink, "not both"},
      {"DEV:ttyS0", kVErrLink, "absolute device path"},
      {"COM:1/SPEED:fast", kVErrLink, "bad speed"},
      {"COM:1/FRAME:8N", kVErrLink, "bad frame"},
      // The phone number becomes part of a modem command: nothing but dial characters.
      {"ATMODEM:123;ATH/COM:1", kVErrLink, "character ';' cannot be dialled"},
      {"ATMODEM:/COM:1", kVErrLink, "1 to 40 characters"},
      {"ATMODEM:1/INIT:ZZ/COM:1", kVErrLink, "starts with AT"},
      {"ATMODEM:1/COM:1/WAIT:0", kVErrLink, "bad wait"},
      {"COM:1\r\nATH", kVErrLink, "control character"},
  };
  // The address and the text are new for each row, so a message left by one row cannot satisfy the
  // next.
  for (const auto& c : cases) {
    LinkAddress s;
    std::string e;
    EXPECT_EQ(ParseLink(c.link, &s, &e), c.code) << c.link;
    EXPECT_NE(e.find(c.text), std::string::npos) << c.link << " -> " << e;
  }
  // 512 characters is one more than the 511 the text names as the limit, so the length is refused
  // before the unknown item matters.
  std::string longer(512, 'A');
  LinkAddress s;
  std::string e;
  EXPECT_EQ(ParseLink(longer, &s, &e), kVErrLink);
  EXPECT_NE(e.find("511"), std::string::npos);
}

// Without an entry COM<n> is /dev/ttyS<n-1>, so COM2 gives ttyS1.
TEST(LinkAddress, ComPortsMapThroughTheKeyStore) {
  testing_support::TempHome home;
  EXPECT_EQ(vcomm::ComDevice(2), "/dev/ttyS1");
  testing_support::WriteFile(home.File("Settings/registry.ini"),
                             "[SOFTWARE\\Volmora\\Ports]\nCOM2=sz:/dev/ttyUSB0\n");
  // The entry written a moment ago already counts, so the mapping must not be remembered from the
  // first call. COM3 has no entry and keeps its default, ttyS2.
  EXPECT_EQ(vcomm::ComDevice(2), "/dev/ttyUSB0");
  EXPECT_EQ(vcomm::ComDevice(3), "/dev/ttyS2");
}

}  // namespace
