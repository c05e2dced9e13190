// Mail links: an SMTP client that sends one message to one recipient. Before the connect event
// it greets the server (EHLO, HELO when EHLO is refused) and names the sender and the recipient
// (MAIL FROM, RCPT TO); the body written afterwards goes out at V_DISCONNECT (DATA, the body with
// its lines dot-stuffed and ended by CR LF, "."), and the session ends with QUIT. Any 4xx or 5xx
// reply, a reply that does not come within the link's wait or a connection that breaks raises
// the error event with the server's reply line.
//
// With SMTP.AUTOHEADER=ON the link writes the header (From, To, Subject, Date, MIME-Version and
// a plain-text content type in windows-1251) and sends the body, written in UTF-8, in that
// charset; without it the body is the whole message, header included, as written.
//
// SMTP.STARTTLS=ON turns the session into TLS after the greeting (tls_client.h: the server's
// certificate is checked unless SMTP.VERIFY=OFF) and greets again; a server that does not offer
// STARTTLS is an error, never a fall-back to the plain line. SMTP.USER and SMTP.PASSWORD then log
// on with AUTH PLAIN, or AUTH LOGIN when the server offers only that; a refusal is an error
// event. The password is sent only inside TLS and appears in no error text.
#pragma once

#include <string>
#include <vector>

#include "platform/comm/message_link.h"

namespace vcomm {

class SmtpLink : public MessageLink {
 public:
  using MessageLink::MessageLink;

 protected:
  int OpenPeer() override;
  bool Prepare() override;
  bool Deliver(const std::string& body) override;
  void Finish(bool abort) override;

 private:
  // Sends `command` (without CR LF; empty: only reads) and reads the whole reply: its code, or
  // 0 when none came (error raised). The reply's last line goes into `reply`, the text of every
  // line into `lines` when given. `shown` names the command in error texts (its first word when
  // empty).
  int Exchange(const std::string& command, std::string* reply, const char* shown = nullptr,
               std::vector<std::string>* lines = nullptr);
  // EHLO (HELO when refused); keeps the extensions the server announces.
  bool Hello();
  // The parameters of an extension the server announced (after its name), or false.
  bool Offers(const char* name, std::string* params = nullptr) const;
  bool Authenticate();
  // Raises the error event unless `code` is 2xx or 3xx as expected; true when it was.
  bool Expect(int code, int wanted, const std::string& step, const std::string& reply);

  std::vector<std::string> extensions_;  // the lines of the last EHLO answer
  bool in_session_ = false; // greeted and not yet quit
};

}  // namespace vcomm
