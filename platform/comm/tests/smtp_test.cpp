// Mail links against a real SMTP server (aiosmtpd on loopback): the message with its header in
// windows-1251, dot-stuffed lines, the server's refusal and a missing server as error events,
// and a link closed before V_DISCONNECT that sends nothing. STARTTLS with the server's
// certificate checked against a throw-away authority, and AUTH PLAIN and LOGIN.
#include <gtest/gtest.h>


#include "common/base/textcode.h"
#include "platform/comm/tests/message_fixture.h"
#include "platform/comm/tests/message_peers.h"

using namespace vcommon;

namespace {

using namespace comm_test;

std::string MailLink(int port, const std::string& to = "ops@example.test") {
  // As the alarm mail medium writes it, blanks before the slashes included.
  return "SMTP:" + to + ",from=VolmoraHost@localhost,subject='Alarm message #00001',SMTP.AUTOHEADER=ON /TCP:" +
         std::to_string(port) + " /SOCKET:127.0.0.1";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Smtp, AMessageArrivesWithItsHeaderAndBody) {
  SmtpServer server;
  std::string body = "00001  14.12.2026 10:00:00   Meter 5  Нет связи\n.hidden line\n.\nlast line";
  MessageResult r = SendMessage(MailLink(server.Port()), body);
  ASSERT_GT(r.open, 0) << r.error_text;
  EXPECT_TRUE(r.connected);
  EXPECT_FALSE(r.error) << r.error_text;
  EXPECT_TRUE(r.disconnected);
  ASSERT_TRUE(server.WaitMessages(1));
  std::string m = server.Messages()[0];
  EXPECT_TRUE(Has(m, "Subject: Alarm message #00001\r\n")) << m;
  EXPECT_TRUE(Has(m, "From: VolmoraHost@localhost\r\n"));
  EXPECT_TRUE(Has(m, "To: ops@example.test\r\n"));
  EXPECT_TRUE(Has(m, "\r\nDate: "));
  EXPECT_TRUE(Has(m, "Content-Type: text/plain; charset=windows-1251\r\n"));
  // The body in windows-1251, its lines intact: the server undid the dot-stuffing, and the line
  // holding one dot did not end the message.
  std::string expected = Utf8ToCp1251(body);
  std::string crlf;
  for (char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(Has(m, "\r\n\r\n" + crlf)) << m;
  std::string env = server.Envelopes()[0];
  EXPECT_TRUE(Has(env, "MAIL FROM VolmoraHost@localhost")) << env;
  EXPECT_TRUE(Has(env, "RCPT TO ops@example.test")) << env;
}

TEST(Smtp, RefusalsAndMissingServersRaiseTheErrorEvent) {
  SmtpServer refusing(true);
  MessageResult r = SendMessage(MailLink(refusing.Port()), "text");
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(r.connected);  // refused before any body was taken
  EXPECT_TRUE(Has(r.error_text, "RCPT TO: 550")) << r.error_text;
  EXPECT_TRUE(refusing.Messages().empty());

  int nobody = FreePort();
  r = SendMessage(MailLink(nobody), "text");
  EXPECT_TRUE(r.open < 0 || r.error) << r.error_text;
  EXPECT_FALSE(r.connected);
}

TEST(Smtp, AClosedLinkSendsNothing) {
  SmtpServer server;
  int h = Vopen(MailLink(server.Port()).c_str());
  ASSERT_GT(h, 0) << LastError(-1);
  EventRecorder events(0);
  events.Attach(h);
  ASSERT_TRUE(events.WaitKind(kVEventConnect, 30s)) << LastError(h);
  ASSERT_EQ(Vwrite(h, "half a message", 14), 14);
  Vclose(h);
  // The next message is the first one stored.
  MessageResult r = SendMessage(MailLink(server.Port()), "whole message");
  EXPECT_FALSE(r.error) << r.error_text;
  ASSERT_TRUE(server.WaitMessages(1));
  auto all = server.Messages();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(Has(all[0], "whole message"));
}

constexpr const char* kPassword = "s3cr/et, pw";

std::string SecureLink(int port, const std::string& options) {
  return "SMTP:ops@example.test,from=VolmoraHost@localhost,subject='Alarm message #00002',SMTP.AUTOHEADER=ON," +
         options + " /TCP:" + std::to_string(port) + " /SOCKET:127.0.0.1";
}

TEST(Smtp, StartTlsChecksTheCertificateAndAuthLogsOn) {
  SmtpOptions o;
  o.tls = true;
  o.auth = std::string("alarm:") + kPassword;
  SmtpServer server(o);
  const std::string logon = std::string("SMTP.STARTTLS=ON,SMTP.USER=alarm,SMTP.PASSWORD='") + kPassword + "'";
  struct Case {
    const char* what;
    std::string options;
    bool other_authority;  // trust an authority that did not issue the server's certificate
    const char* error;     // nullptr: delivered
    const char* auth_line; // the server's log line of the attempt, nullptr: none
  } cases[] = {
      {"logged on", logon, false, nullptr, "PLAIN alarm ok"},
      {"wrong password", "SMTP.STARTTLS=ON,SMTP.USER=alarm,SMTP.PASSWORD=guess", false, "AUTH PLAIN: 535",
       "PLAIN alarm refused"},
      {"untrusted certificate", logon, true, "certificate is refused", nullptr},
      {"unchecked certificate", logon + ",SMTP.VERIFY=OFF", true, nullptr, "PLAIN alarm ok"},
      {"no AUTH", "SMTP.STARTTLS=ON", false, "MAIL FROM: 530", nullptr},
  };
  size_t delivered = 0;
  for (const Case& c : cases) {
    std::string before = server.AuthLog();
    TrustedAuthority trust(c.other_authority ? server.OtherAuthorityFile() : server.AuthorityFile());
    MessageResult r = SendMessage(SecureLink(server.Port(), c.options), std::string("body of ") + c.what);
    ASSERT_GT(r.open, 0) << c.what << ": " << r.error_text;
    std::string attempt = server.AuthLog().substr(before.size());
    if (c.auth_line != nullptr) EXPECT_EQ(attempt, std::string(c.auth_line) + "\n") << c.what;
    else EXPECT_EQ(attempt, "") << c.what;
    EXPECT_FALSE(Has(r.error_text, "s3cr")) << r.error_text;
    EXPECT_FALSE(Has(r.error_text, "guess")) << r.error_text;
    if (c.error != nullptr) {
      EXPECT_TRUE(r.error) << c.what;
      EXPECT_FALSE(r.connected) << c.what;
      EXPECT_TRUE(Has(r.error_text, c.error)) << c.what << ": " << r.error_text;
      continue;
    }
    EXPECT_FALSE(r.error) << c.what << ": " << r.error_text;
    ASSERT_TRUE(server.WaitMessages(++delivered)) << c.what;
    EXPECT_TRUE(Has(server.Messages()[delivered - 1], std::string("body of ") + c.what));
    std::string env = server.Envelopes()[delivered - 1];
    EXPECT_TRUE(Has(env, "TLS yes\nAUTH alarm\n")) << env;
  }
  EXPECT_EQ(server.Messages().size(), delivered);
}

TEST(Smtp, AuthLoginAndServersThatCannotBeTrusted) {
  SmtpOptions login_only;
  login_only.tls = true;
  login_only.auth = "alarm:pw";
  login_only.no_plain = true;
  SmtpServer login(login_only);
  {
    TrustedAuthority trust(login.AuthorityFile());
    MessageResult r = SendMessage(SecureLink(login.Port(), "SMTP.STARTTLS=ON,SMTP.USER=alarm,SMTP.PASSWORD=pw"), "x");
    EXPECT_FALSE(r.error) << r.error_text;
    EXPECT_EQ(login.AuthLog(), "LOGIN alarm ok\n");
    EXPECT_TRUE(login.WaitMessages(1));
  }

  // A certificate of the trusted authority for another host.
  SmtpOptions elsewhere;
  elsewhere.tls = true;
  elsewhere.cert_host = "mail.example.test";
  SmtpServer misnamed(elsewhere);
  {
    TrustedAuthority trust(misnamed.AuthorityFile());
    MessageResult r = SendMessage(SecureLink(misnamed.Port(), "SMTP.STARTTLS=ON"), "x");
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(Has(r.error_text, "certificate is refused")) << r.error_text;
  }

  // A server without STARTTLS: the link does not go on in the clear.
  SmtpServer plain;
  MessageResult r = SendMessage(SecureLink(plain.Port(), "SMTP.STARTTLS=ON"), "x");
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(Has(r.error_text, "does not offer STARTTLS")) << r.error_text;
  EXPECT_EQ(plain.RcptCount(), 0);
}

TEST(Smtp, LinkStringsAreChecked) {
  struct Case {
    const char* link;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"SMTP:a@b,from=c@d,subject='x, y',SMTP.AUTOHEADER=ON /TCP:25 /SOCKET:mail", nullptr},
      {"SMTP:a@b/TCP:25/SOCKET:mail", "from="},
      {"SMTP:a b@c,from=c@d/TCP:25/SOCKET:mail", "recipient"},
      {"SMTP:<a@b>,from=c@d/TCP:25/SOCKET:mail", "recipient"},
      {"SMTP:a@b,from=c@d,subject='open/TCP:25/SOCKET:mail", "quote"},
      {"SMTP:a@b,from=c@d,bcc=e@f/TCP:25/SOCKET:mail", "unknown option"},
      {"SMTP:a@b,from=c@d/ASYNC/COM:1", "TCP client"},
      {"SMTP:a@b,from=c@d,SMTP.USER=u,SMTP.PASSWORD=p/TCP:25/SOCKET:mail", "needs SMTP.STARTTLS=ON"},
      {"SMTP:a@b,from=c@d,SMTP.STARTTLS=ON,SMTP.USER=u/TCP:25/SOCKET:mail", "go together"},
      {"SMTP:a@b,from=c@d,SMTP.STARTTLS=YES/TCP:25/SOCKET:mail", "ON or OFF"},
      // The piece of a password that is not key=value is not shown.
      {"SMTP:a@b,from=c@d,SMTP.STARTTLS=ON,SMTP.USER=u,SMTP.PASSWORD=abc,hidden/TCP:25/SOCKET:mail", "option 5"},
  };
  for (const Case& c : cases) {
    vcomm::LinkAddress address;
    std::string error;
    int r = vcomm::ParseLink(c.link, &address, &error);
    EXPECT_FALSE(Has(error, "hidden")) << error;
    if (c.error == nullptr) {
      EXPECT_EQ(r, 1) << c.link << ": " << error;
      EXPECT_EQ(address.kind, vcomm::LinkAddress::kSmtp);
      EXPECT_EQ(address.subject, "x, y");
      EXPECT_EQ(address.port, 25);
      EXPECT_EQ(address.host, "mail");
      EXPECT_TRUE(address.autoheader);
    } else {
      EXPECT_LT(r, 0) << c.link;
      EXPECT_TRUE(Has(error, c.error)) << c.link << ": " << error;
    }
  }
  // A quoted password may hold '/', ',' and the other quote.
  vcomm::LinkAddress address;
  std::string error;
  ASSERT_EQ(vcomm::ParseLink("SMTP:a@b,from=c@d,SMTP.STARTTLS=ON,SMTP.VERIFY=OFF,SMTP.USER=u,"
                             "SMTP.PASSWORD='p/w, \"x' /TCP:587 /SOCKET:mail", &address, &error), 1) << error;
  EXPECT_EQ(address.password, "p/w, \"x");
  EXPECT_EQ(address.user, "u");
  EXPECT_TRUE(address.starttls);
  EXPECT_FALSE(address.verify);
  EXPECT_EQ(address.port, 587);
}

}  // namespace
