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
#pragma once

#include <string>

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
  // 0 when none came (error raised). The reply's last line goes into `reply`.
  int Exchange(const std::string& command, std::string* reply);
  // Raises the error event unless `code` is 2xx or 3xx as expected; true when it was.
  bool Expect(int code, int wanted, const std::string& step, const std::string& reply);

  bool eight_bit_ = false;  // the server announced 8BITMIME
  bool in_session_ = false; // greeted and not yet quit
};

}  // namespace vcomm
