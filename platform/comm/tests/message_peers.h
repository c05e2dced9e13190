// Peers of the message links for tests: a mail server (aiosmtpd) and an EMI/UCP SMS centre, each
// a python program on a free loopback port, started and stopped by the object.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace comm_test {

class SmtpServer {
 public:
  // reject_rcpt: every RCPT TO gets 550.
  explicit SmtpServer(bool reject_rcpt = false);
  ~SmtpServer();
  int Port() const { return port_; }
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

class FakeSmsc {
 public:
  // answer: "ack", "nack" or "none" (fake_smsc.py).
  explicit FakeSmsc(const std::string& answer);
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
