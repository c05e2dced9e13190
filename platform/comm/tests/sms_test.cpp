// SMS links: a GSM modem in text mode (the fake modem), EMI/UCP submissions to a fake SMS
// centre and TAP pages to a fake paging terminal over TCP, with the answers that make a message
// sent or not.
#include <gtest/gtest.h>

#include "platform/comm/sms_link.h"
#include "platform/comm/tests/message_fixture.h"
#include "platform/comm/tests/message_peers.h"

namespace {

using namespace comm_test;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string GsmLink(const FakeModem& modem) { return "SMS:+79161234567/ASYNC/SPEED:115200/DEV:" + modem.Line(); }

TEST(Sms, AGsmModemSendsTheTextInTextMode) {
  FakeModem modem;
  // A Ctrl-Z inside the text would end it early; it goes as a blank.
  MessageResult r = SendMessage(GsmLink(modem), "00001  Meter 5\nNo data\x1a tail");
  ASSERT_GT(r.open, 0) << r.error_text;
  EXPECT_TRUE(r.connected);
  EXPECT_FALSE(r.error) << r.error_text;
  EXPECT_TRUE(r.disconnected);
  EXPECT_TRUE(modem.WaitLog("ATE0V1Q0\nAT+CMGF=1\nAT+CMGS=\"+79161234567\"\nSMS +79161234567 00001  Meter 5\\nNo data  tail\n")) << modem.Log();
}

TEST(Sms, ACmsErrorIsAnErrorAndTheNextMessageGoes) {
  FakeModem modem({"--cms-errors", "1"});
  MessageResult r = SendMessage(GsmLink(modem), "first");
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(Has(r.error_text, "+CMS ERROR: 500")) << r.error_text;
  r = SendMessage(GsmLink(modem), "second");
  EXPECT_FALSE(r.error) << r.error_text;
  EXPECT_TRUE(r.disconnected);
  EXPECT_TRUE(modem.WaitLog("SMS +79161234567 second\n"));
}

TEST(Sms, UcpTakesTheCentresAnswerAsTheProviderResponse) {
  struct Case {
    const char* answer;
    bool error;
    const char* text;  // in the error text, or the start of the provider response
  } cases[] = {{"ack", false, "A//0612345678:"},
               {"nack", true, "refuses the message: N/02/Syntax error"},
               {"none", true, "closed the connection without an answer"}};
  for (const Case& c : cases) {
    FakeSmsc smsc(c.answer);
    for (std::string link : {"SMS:0612345678/UCP,MODE=SEND/TCP:" + std::to_string(smsc.Port()) + "/SOCKET:127.0.0.1",
                             "SMS:0612345678/UCP,MODE=SEND/SMSC:127.0.0.1:" + std::to_string(smsc.Port()) +
                                 "/ASYNC/COM:1/SPEED:9600"}) {
      MessageResult r = SendMessage(link, "00001  Meter 5 is silent");
      ASSERT_GT(r.open, 0) << link << ": " << r.error_text;
      EXPECT_EQ(r.error, c.error) << c.answer << ": " << r.error_text;
      EXPECT_TRUE(r.disconnected);
      if (c.error) {
        EXPECT_TRUE(Has(r.error_text, c.text)) << r.error_text;
        EXPECT_TRUE(r.nonstd.empty());
      } else {
        ASSERT_EQ(r.nonstd.size(), 1u);
        EXPECT_EQ(r.nonstd[0].rfind(std::string("SMS.PROVIDERRESP=") + c.text, 0), 0u) << r.nonstd[0];
      }
    }
    EXPECT_TRUE(smsc.WaitLog("SUBMIT 0612345678 3 00001  Meter 5 is silent\n")) << smsc.Log();
    EXPECT_FALSE(Has(smsc.Log(), "BAD"));
  }
}

TEST(Sms, UcpFramesCarryLengthAndChecksum) {
  std::string f = vcomm::UcpSubmitFrame(1, "0612345678", "AB");
  // 33 fields after O/51, the text as IRA hex digits, LEN counting from TRN to the checksum.
  std::vector<std::string> fields;
  ASSERT_TRUE(vcomm::UcpSplit(f, &fields)) << f;
  EXPECT_EQ(f.substr(1, 9), "01/" + fields[1] + "/");
  EXPECT_EQ(fields.size(), 4u + 33u);
  EXPECT_EQ(fields[4], "0612345678");
  EXPECT_EQ(fields[22], "3");
  EXPECT_EQ(fields[24], "4142");
  std::string damaged = f;
  damaged[12] = damaged[12] == '5' ? '4' : '5';
  EXPECT_FALSE(vcomm::UcpSplit(damaged, &fields));
}

TEST(Sms, TapPagesNeedTheTerminalsAck) {
  struct Case {
    const char* answer;
    const char* error;     // nullptr: sent
    const char* response;  // the provider response when sent
    int blocks;            // blocks the terminal received
    const char* end;       // how the session ended in the terminal's log
  } cases[] = {
      {"ack", nullptr, "211 Page(s) Sent Successfully", 1, "EOT\n"},
      {"nak-once", nullptr, "ACK", 2, "EOT\n"},
      {"nak", "refuses the page 3 times (NAK)", nullptr, 3, "ABORT\n"},
      {"rs", "refuses the page: 506 Illegal pager ID", nullptr, 1, "ABORT\n"},
      {"none", "the paging terminal", nullptr, 1, ""},
  };
  for (const Case& c : cases) {
    FakeSmsc terminal(c.answer, "TAP");
    std::string link = "SMS:5551234/TAP,MODE=SEND/SMSC:127.0.0.1:" + std::to_string(terminal.Port()) + "/ASYNC/COM:1";
    MessageResult r = SendMessage(link, "00001  Meter 5\r\nis silent");
    ASSERT_GT(r.open, 0) << r.error_text;
    EXPECT_TRUE(r.connected) << c.answer << ": " << r.error_text;
    EXPECT_TRUE(r.disconnected);
    EXPECT_EQ(r.error, c.error != nullptr) << c.answer << ": " << r.error_text;
    if (c.error != nullptr) {
      EXPECT_TRUE(Has(r.error_text, c.error)) << c.answer << ": " << r.error_text;
      EXPECT_TRUE(r.nonstd.empty());
    } else {
      ASSERT_EQ(r.nonstd.size(), 1u) << c.answer;
      EXPECT_EQ(r.nonstd[0], std::string("SMS.PROVIDERRESP=") + c.response);
    }
    std::string page = "PAGE 5551234 00001  Meter 5 is silent\n";
    ASSERT_TRUE(terminal.WaitLog(page)) << terminal.Log();
    std::string log = terminal.Log();
    EXPECT_EQ(log.rfind("LOGON PG1\n", 0), 0u) << log;
    size_t pages = 0;
    for (size_t at = log.find(page); at != std::string::npos; at = log.find(page, at + 1)) ++pages;
    EXPECT_EQ(pages, static_cast<size_t>(c.blocks)) << c.answer << "\n" << log;
    if (*c.end != '\0') {
      EXPECT_TRUE(terminal.WaitLog(std::string(c.end))) << c.answer << "\n" << log;
    }
    EXPECT_FALSE(Has(log, "BAD")) << log;
    EXPECT_FALSE(Has(log, "UNEXPECTED")) << log;
  }
}

TEST(Sms, ATapTerminalSlowToAskForTheIdGetsTheLogonOnce) {
  // The second CR's "ID=" arrives in front of the logon's bare ACK.
  FakeSmsc terminal("ack", "TAP", {"--late-id"});
  MessageResult r = SendMessage("SMS:5551234/TAP/TCP:" + std::to_string(terminal.Port()) + "/SOCKET:127.0.0.1", "late");
  EXPECT_TRUE(r.connected) << r.error_text;
  EXPECT_FALSE(r.error) << r.error_text;
  EXPECT_TRUE(terminal.WaitLog("LOGON PG1\nPAGE 5551234 late\n")) << terminal.Log();
}

TEST(Sms, TapBlocksCarryTheirChecksum) {
  // The worked example of the protocol: pager 123, message ABC.
  EXPECT_EQ(vcomm::TapBlock({"123", "ABC"}), "\x02" "123\rABC\r\x03" "17;\r");
  // A long text is cut to what one block of 256 characters holds; line ends become blanks.
  std::string id = "5551234";
  std::string text = vcomm::AsciiText(std::string(400, 'x'), vcomm::TapTextRoom(id), false);
  EXPECT_EQ(vcomm::TapBlock({id, text}).size(), 256u);
  EXPECT_EQ(vcomm::AsciiText("a\r\nb\tc\xd0\xb6", 10, false), "a b c?");
}

TEST(Sms, LinkStringsAreChecked) {
  struct Case {
    const char* link;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"SMS:+79161234567/ASYNC/COM:2/SPEED:19200", nullptr},
      {"SMS:0612345678/UCP,MODE=SEND/ASYNC/COM:2", nullptr},
      {"SMS:79161234567\"/ASYNC/COM:2", "phone number"},
      {"SMS:7916;ATH/ASYNC/COM:2", "phone number"},
      {"SMS:123/TAP,MODE=SEND/ASYNC/COM:2", nullptr},
      {"SMS:123/TAP,MODE=SEND/SMSC:pager.example.test:7000", nullptr},
      {"SMS:123/TAP/TCP:7000/SOCKET:pager.example.test", nullptr},
      {"SMS:123/UCP,MODE=RECEIVE/ASYNC/COM:2", "MODE=SEND"},
      {"SMS:123/TCP:5000/SOCKET:127.0.0.1", "serial line"},
      {"UCP/ASYNC/COM:2", "SMS:"},
  };
  for (const Case& c : cases) {
    vcomm::LinkAddress address;
    std::string error;
    int r = vcomm::ParseLink(c.link, &address, &error);
    if (c.error == nullptr) {
      EXPECT_EQ(r, 1) << c.link << ": " << error;
      EXPECT_EQ(address.kind, vcomm::LinkAddress::kSms);
    } else {
      EXPECT_LT(r, 0) << c.link;
      EXPECT_TRUE(Has(error, c.error)) << c.link << ": " << error;
    }
  }
}

}  // namespace
