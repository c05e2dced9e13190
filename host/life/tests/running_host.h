// VolmoraHost as the service manager starts it, for the tests: the real program under a test
// installation, its notification socket, and settings that move its listening services to free
// ports.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/child_process.h"

namespace host_testing {

// A datagram socket standing in for the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  // Everything received so far, messages separated by '|'.
  const std::string& Received();

 private:
  std::string path_, messages_;
  int fd_;
};

struct HostPorts {
  int console = 0;
  int client = 0;
  int ipt = 0;
  int web = 0;
  int uppd = 0;
  int epqs = 0;
};

// Writes the installation's key store with free ports for the control console ("Start.CONSOLE"),
// the client-request server ("ClientRequest.Port"), the IP-T server ("Start.IPT"), the web
// server ("Start.WEB2") and the UPPD server ("Start.UPPD"), the printer port LPT1 as the file
// "<home>/Printer.LPT1" ("Printer.LPT1"), followed by `more` (further key store lines of the key
// "SOFTWARE\Volmora", then other keys); and the EPQS emulator's settings file with a free
// loopback port.
HostPorts WriteTestSettings(const std::string& home, const std::string& more = "");

// The program path of VolmoraHost.
const std::string& HostProgram();

class RunningHost {
 public:
  explicit RunningHost(const std::string& home);
  // READY=1 reported (the service runs).
  bool Ready(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The main loop has begun (after the start list and the client-request server).
  bool InMainLoop(std::chrono::milliseconds limit = std::chrono::seconds(30));

  NotifySocket notify;
  testing_support::ChildProcess child;
};

// Users of the installation's user table for the control console: "operator" (password
// "op-secret", the configuration right) and "viewer" ("view-pw", reports only).
void AddConsoleUsers();

bool Contains(const std::string& text, const std::string& part);
// Occurrences of `part` in `text`.
size_t Count(const std::string& text, const std::string& part);

}  // namespace host_testing
