// SMS links: a GSM modem in text mode (the fake modem) and EMI/UCP submissions to a fake SMS
// centre over TCP, with the answers that make a message sent or not.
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

TEST(Sms, LinkStringsAreChecked) {
  struct Case {
    const char* link;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"SMS:+79161234567/ASYNC/COM:2/SPEED:19200", nullptr},
      {"SMS:0612345678/UCP,MODE=SEND/ASYNC/COM:2", nullptr},
      {"SMS:79161234567\"/ASYNC/COM:2", "phone number"},
      {"SMS:7916;ATH/ASYNC/COM:2", "phone number"},
      {"SMS:123/TAP,MODE=SEND/ASYNC/COM:2", "TAP"},
      {"SMS:123/UCP,MODE=RECEIVE/ASYNC/COM:2", "MODE=SEND"},
      {"SMS:123/TCP:5000/SOCKET:127.0.0.1", "serial line"},
      {"UCP/ASYNC/COM:2", "SMS:"},
  };
  for (const Case& c : cases) {
    vcomm::LinkSpec spec;
    std::string error;
    int r = vcomm::ParseLink(c.link, &spec, &error);
    if (c.error == nullptr) {
      EXPECT_EQ(r, 1) << c.link << ": " << error;
      EXPECT_EQ(spec.kind, vcomm::LinkSpec::kSms);
    } else {
      EXPECT_LT(r, 0) << c.link;
      EXPECT_TRUE(Has(error, c.error)) << c.link << ": " << error;
    }
  }
}

}  // namespace
