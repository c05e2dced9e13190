// Peers of the message links for tests: a mail server (aiosmtpd), an EMI/UCP SMS centre and a TAP
// paging terminal, each a python program on a free loopback port, started and stopped by the object.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace comm_test {

struct SmtpOptions {
  bool reject_rcpt = false;  // every RCPT TO gets 550
  bool tls = false;          // STARTTLS required, its certificate from a throw-away authority
  std::string cert_host = "127.0.0.1";  // whom the certificate names
  std::string auth;          // "user:password": AUTH required
  bool no_plain = false;     // AUTH LOGIN only
};

class SmtpServer {
 public:
  explicit SmtpServer(bool reject_rcpt = false);
  explicit SmtpServer(const SmtpOptions& options);
  ~SmtpServer();
  int Port() const { return port_; }
  // With tls: the authority that issued the server's certificate, and one that issued nothing.
  std::string AuthorityFile() const { return dir_ + "/ca.pem"; }
  std::string OtherAuthorityFile() const { return dir_ + "/other_ca.pem"; }
  // The AUTH attempts: "<mechanism> <user> ok|refused" lines.
  std::string AuthLog() const;
  // The raw messages stored so far (header and body), in order, and their envelopes.
  std::vector<std::string> Messages() const;
  std::vector<std::string> Envelopes() const;
  int RcptCount() const;  // RCPT TO commands the server was asked, accepted or not
  bool WaitMessages(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<testing_support::ChildProcess> server_;
};

// The authorities OpenSSL trusts while the object lives: only those of the given file.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& file);
  ~TrustedAuthority();

 private:
  bool had_ = false;
  std::string saved_;
};

// A message provider: an EMI/UCP SMS centre (fake_smsc.py) or a TAP paging terminal (fake_tap.py).
class FakeSmsc {
 public:
  // answer: as the script takes it (UCP: "ack", "nack" or "none").
  // options: more arguments of the script.
  explicit FakeSmsc(const std::string& answer, const std::string& protocol = "UCP",
                    const std::vector<std::string>& options = {});
  ~FakeSmsc();
  int Port() const { return port_; }
  std::string Log() const;
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  std::string dir_, log_;
  int port_ = 0;
  std::unique_ptr<testing_support::ChildProcess> smsc_;
};

}  // namespace comm_test
