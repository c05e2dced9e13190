// Link strings of the configured modems: what each kind gives (and that the communications
// library reads it as that line), and the values that are refused because they would add or
// change items of the link string.
#include <gtest/gtest.h>

#include <string>

#include "platform/comm/link_address.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace {

// Mode keeps the record's default, which the expected strings show as T; a case for P sets it
// afterwards.
ModemRecord Modem(char usage, int port, const char* init = "", const char* frame = "", int speed = 9600) {
  ModemRecord m;
  m.ModId = 4;
  m.UsageType = usage;
  m.Port = port;
  m.InitStr = init;
  m.Frame = frame;
  m.Speed = speed;
  return m;
}

// Each case asks for the modem's own port, as any other is refused before a line is built. The
// text is compared exactly and then parsed, because the prefix can change the kind: the same G
// modem on COM6 is kSerial behind WAIT:30 and kSms behind an SMS item.
TEST(ATModemStr, BuildsTheLineOfEachKind) {
  // The blanks around ATZ must be gone in the expected /INIT:ATZ.
  ModemRecord pulse = Modem('M', 3, " ATZ ", "7E1", 19200);
  pulse.Mode = 'P';
  struct Case {
    ModemRecord modem;
    const char* first;
    const char* second;
    const char* link;
    vcomm::LinkAddress::Kind kind;
  } cases[] = {
      {Modem('M', 2), nullptr, "5551234", "ATMODEM:T5551234/ASYNC/COM:2/SPEED:9600", vcomm::LinkAddress::kModem},
      {pulse, "", "8,495", "ATMODEM:P8,495/ASYNC/COM:3/SPEED:19200/FRAME:7E1/INIT:ATZ", vcomm::LinkAddress::kModem},
      {Modem('N', 5, "", "8N1", 115200), nullptr, "ignored", "ASYNC/COM:5/SPEED:115200/FRAME:8N1", vcomm::LinkAddress::kSerial},
      {Modem('G', 6), "WAIT:30", nullptr, "WAIT:30/ASYNC/COM:6/SPEED:9600", vcomm::LinkAddress::kSerial},
      {Modem('G', 6), "SMS:+7916/UCP,MODE=SEND/", "127.0.0.1:5000",
       "SMS:+7916/UCP,MODE=SEND/ASYNC/COM:6/SPEED:9600/SMSC:127.0.0.1:5000", vcomm::LinkAddress::kSms},
      {Modem('N', 7, "", "", 0), "WAIT:30/", nullptr, "WAIT:30/ASYNC/COM:7", vcomm::LinkAddress::kSerial},
      {Modem('L', 4001, "10.0.0.5"), nullptr, nullptr, "TCP:4001/SOCKET:10.0.0.5", vcomm::LinkAddress::kTcp},
  };
  for (const auto& c : cases) {
    char link[512] = "x";
    int n = ATModemStr(link, c.first, c.second, &c.modem, c.modem.Port);
    EXPECT_STREQ(link, c.link);
    EXPECT_EQ(n, static_cast<int>(std::string(c.link).size()));
    vcomm::LinkAddress address;
    std::string error;
    // Stops the test here, as the kind of an address that failed to parse means nothing.
    ASSERT_EQ(vcomm::ParseLink(link, &address, &error), 1) << link << ": " << error;
    EXPECT_EQ(address.kind, c.kind) << link;
  }
}

// The refusals come from different stages: R, U and the wrong port 4002 fail in the search for the
// port, bad values in Line, and the long prefix only after the line is built.
TEST(ATModemStr, RefusesWhatALinkStringCannotCarry) {
  // 510 characters, the added slash and the 22 of ASYNC/COM:2/SPEED:9600 make 533, over the limit
  // of 511.
  const std::string long_first(510, 'A');
  struct Case {
    ModemRecord modem;
    const char* first;
    const char* second;
    int port;
  } cases[] = {
      {Modem('M', 2), nullptr, nullptr, 2},                  // an AT modem needs a number
      {Modem('M', 2), nullptr, "", 2},
      {Modem('M', 2), nullptr, "555/DEV:/dev/sda", 2},       // would name another device
      {Modem('M', 2), nullptr, "555;ATH", 2},
      {Modem('M', 2), nullptr, "12345678901234567890123456789012345678901", 2},
      {Modem('M', 2, "AT&F/DEV:/dev/sda"), nullptr, "555", 2},
      {Modem('M', 2, "AT\r\nATH"), nullptr, "555", 2},
      {Modem('N', 2, "", "8N1/DEV:/x"), nullptr, nullptr, 2},
      {Modem('L', 4001, "*"), nullptr, nullptr, 4001},        // would listen instead of connect
      {Modem('L', 4001, "10.0.0.5"), nullptr, nullptr, 4002},  // not its port
      {Modem('R', 3, "ras"), nullptr, nullptr, 3},
      {Modem('U', 3, "10.0.0.5"), nullptr, nullptr, 3},
      {Modem('N', 2), long_first.c_str(), nullptr, 2},  // longer than 511
  };
  for (const auto& c : cases) {
    // Starts as x, so that finding an empty string below proves ATModemStr cleared the buffer.
    char link[512] = "x";
    EXPECT_EQ(ATModemStr(link, c.first, c.second, &c.modem, c.port), 0)
        << c.modem.UsageType << " " << (c.second ? c.second : "") << " -> " << link;
    EXPECT_STREQ(link, "");
  }
  char link[512] = "x";
  // A null modem list must be refused before its ModId is read for the message.
  EXPECT_EQ(ATModemStr(link, nullptr, "1", nullptr, 1), 0);
}

}  // namespace
