// The python peers of the message links.
#include "platform/comm/tests/message_peers.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/net.h"
#include "tests/support/temp_home.h"

namespace comm_test {

using testing_support::MakeTempFolder;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::WaitFor;
using namespace std::chrono_literals;

namespace {

// The system's python: the mail server needs the Debian package python3-aiosmtpd.
constexpr const char* kPython = "/usr/bin/python3";

// The folder of the scripts is a macro set by the build, so the tests can run from any working
// folder.
std::string Script(const char* name) { return std::string(VOLMORA_COMM_TEST_DIR) + "/" + name; }

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Waits for two signs in turn: READY on the child's output (30 s), then a listener on the port (10
// s). If either is missing it throws with the child's error output, so a constructor that returns
// has a peer ready for connections.
void AwaitReady(testing_support::ChildProcess& child, int port, const char* what) {
  if (!WaitFor([&] { return child.Out().find("READY") != std::string::npos; }, 30s) ||
      !testing_support::WaitForListener(port, 10s))
    throw std::runtime_error(std::string(what) + " did not start: " + child.Err());
}

}  // namespace

// The lambda runs at once and its result goes to the other constructor, so both forms start the
// server in one place.
SmtpServer::SmtpServer(bool reject_rcpt) : SmtpServer([&] {
  SmtpOptions o;
  o.reject_rcpt = reject_rcpt;
  return o;
}()) {}

SmtpServer::SmtpServer(const SmtpOptions& options) {
  dir_ = MakeTempFolder("smtp_server");
  // The port is picked here and passed on the command line, so Port() is known without asking the
  // server.
  port_ = testing_support::FreeTcpPort();
  std::vector<std::string> argv = {kPython, Script("smtp_server.py"), "--port", std::to_string(port_),
                                   "--folder", dir_};
  if (options.reject_rcpt) argv.push_back("--reject-rcpt");
  // cert_host has an effect only together with tls.
  if (options.tls) argv.insert(argv.end(), {"--tls", "--cert-host", options.cert_host});
  if (!options.auth.empty()) argv.insert(argv.end(), {"--auth", options.auth});
  if (options.no_plain) argv.push_back("--no-plain");
  server_ = std::make_unique<testing_support::ChildProcess>(argv);
  AwaitReady(*server_, port_, "the mail server");
}

// The server gets 10 s to end by itself before it is killed. The folder goes last, because the
// server stores its messages there.
SmtpServer::~SmtpServer() {
  server_->Signal(SIGTERM);
  if (!server_->Wait(10s)) server_->Signal(SIGKILL);
  server_.reset();
  RemoveTree(dir_);
}

std::vector<std::string> SmtpServer::Messages() const {
  std::vector<std::string> out;
  for (int n = 1; Exists(dir_ + "/" + std::to_string(n) + ".eml"); ++n)
    out.push_back(ReadFile(dir_ + "/" + std::to_string(n) + ".eml"));
  return out;
}

// Steps by the .eml files, not the .env ones, so entry i here belongs to entry i of Messages().
std::vector<std::string> SmtpServer::Envelopes() const {
  std::vector<std::string> out;
  for (int n = 1; Exists(dir_ + "/" + std::to_string(n) + ".eml"); ++n)
    out.push_back(ReadFile(dir_ + "/" + std::to_string(n) + ".env"));
  return out;
}

std::string SmtpServer::AuthLog() const {
  return Exists(dir_ + "/auth.log") ? ReadFile(dir_ + "/auth.log") : "";
}

// Counts line ends, one for each command logged. No log yet means 0.
int SmtpServer::RcptCount() const {
  std::string log = Exists(dir_ + "/rcpt.log") ? ReadFile(dir_ + "/rcpt.log") : "";
  int n = 0;
  for (char c : log) n += c == '\n';
  return n;
}

// Satisfied by n or more messages; each try reads the folder again.
bool SmtpServer::WaitMessages(size_t n, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return Messages().size() >= n; }, limit);
}

// The environment belongs to the whole process, so the old value is copied before setenv replaces
// it. had_ keeps a variable that was unset apart from one that was set but empty.
TrustedAuthority::TrustedAuthority(const std::string& file) {
  const char* old = std::getenv("SSL_CERT_FILE");
  had_ = old != nullptr;
  if (had_) saved_ = old;
  setenv("SSL_CERT_FILE", file.c_str(), 1);
}

TrustedAuthority::~TrustedAuthority() {
  if (had_) setenv("SSL_CERT_FILE", saved_.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

// Only the exact text "TAP" selects the paging terminal; any other protocol starts the UCP script.
// The caller's options follow the fixed arguments.
FakeSmsc::FakeSmsc(const std::string& answer, const std::string& protocol, const std::vector<std::string>& options) {
  dir_ = MakeTempFolder("fake_smsc");
  log_ = dir_ + "/smsc.log";
  port_ = testing_support::FreeTcpPort();
  const char* script = protocol == "TAP" ? "fake_tap.py" : "fake_smsc.py";
  std::vector<std::string> argv = {kPython, Script(script), "--port", std::to_string(port_), "--log", log_,
                                   "--answer", answer};
  argv.insert(argv.end(), options.begin(), options.end());
  smsc_ = std::make_unique<testing_support::ChildProcess>(argv);
  AwaitReady(*smsc_, port_, "the fake SMS centre");
}

FakeSmsc::~FakeSmsc() {
  smsc_->Signal(SIGTERM);
  smsc_->Wait(10s);
  smsc_.reset();
  RemoveTree(dir_);
}

std::string FakeSmsc::Log() const { return Exists(log_) ? ReadFile(log_) : ""; }

// Searches the whole log on each try, so text written before the call counts too.
bool FakeSmsc::WaitLog(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
}

}  // namespace comm_test
