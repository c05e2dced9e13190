/*
 * Runs the real host program under a given home and watches it from outside. WriteTestSettings
 * comes first, because the host takes its ports and start strings from that home. A RunningHost
 * then starts the child, and its two waits search the text gathered by the notification socket.
 * That text only grows, so a state reported before a wait begins is still found.
 */
#include "host/life/tests/running_host.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/core/volmora.h"
#include "tests/support/net.h"
#include "tests/support/temp_home.h"

using namespace vcommon;

using namespace testing_support;

namespace host_testing {

NotifySocket::NotifySocket(const std::string& path) : path_(path) {
  // Non-blocking, so that Received can drain the queue and return; close-on-exec keeps the
  // descriptor out of the started host.
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
}

NotifySocket::~NotifySocket() {
  close(fd_);
  unlink(path_.c_str());
}

const std::string& NotifySocket::Received() {
  char buf[512];
  ssize_t n;
  // Each recv takes one datagram, and an empty queue gives -1, which ends the loop. "READY=1"
  // followed by "STATUS=Main loop" is stored as "READY=1|STATUS=Main loop|".
  while ((n = recv(fd_, buf, sizeof buf, 0)) > 0)
    messages_ += std::string(buf, static_cast<size_t>(n)) + "|";
  return messages_;
}

HostPorts WriteTestSettings(const std::string& home, const std::string& more) {
  HostPorts ports;
  ports.console = FreeTcpPort();
  // Nothing here holds a port once it is drawn, so each later draw is repeated until it differs
  // from all the earlier ones.
  do {
    ports.client = FreeTcpPort();
  } while (ports.client == ports.console);
  do {
    ports.ipt = FreeTcpPort();
  } while (ports.ipt == ports.console || ports.ipt == ports.client);
  do {
    ports.web = FreeTcpPort();
  } while (ports.web == ports.console || ports.web == ports.client || ports.web == ports.ipt);
  do {
    ports.uppd = FreeTcpPort();
  } while (ports.uppd == ports.console || ports.uppd == ports.client || ports.uppd == ports.ipt ||
           ports.uppd == ports.web);
  do {
    ports.epqs = FreeTcpPort();
  } while (ports.epqs == ports.console || ports.epqs == ports.client || ports.epqs == ports.ipt ||
           ports.epqs == ports.web || ports.epqs == ports.uppd);
  // The EPQS emulator of the start list listens on its settings file's link.
  WriteFile(home + "/Settings/roriru.xml",
            "<volmoraxml><profile><roriru link=\"TCP:" + std::to_string(ports.epqs) +
                "/SOCKET:*127.0.0.1\"/></profile></volmoraxml>\n");
  // A "Start." setting replaces the host's default start string as a whole, so SERVICE and USR
  // have to be given again beside the new port.
  WriteFile(home + "/Settings/registry.ini",
            "[SOFTWARE\\Volmora]\nStart.CONSOLE=sz:SERVICE=CONSOLE PORT=" +
                std::to_string(ports.console) +
                "\nClientRequest.Port=dword:" + std::to_string(ports.client) +
                "\nStart.IPT=sz:SERVICE=IPT PORT=" + std::to_string(ports.ipt) + " USR=10" +
                "\nStart.WEB2=sz:SERVICE=WEB2 PORT=" + std::to_string(ports.web) +
                "\nStart.UPPD=sz:SERVICE=UPPD PORT=" + std::to_string(ports.uppd) + "\n" +
                // The printer port of a test host is a file of the home, never a real printer.
                "Printer.LPT1=sz:" + home + "/Printer.LPT1\n" + more);
  return ports;
}

const std::string& HostProgram() {
  static const std::string path = ProgramPath("VolmoraHost");
  return path;
}

// The socket is declared before the child, so it is bound before the host can report and is closed
// after the child object is gone. Without INVOCATION_ID the host refuses to start, with status
// 107.
RunningHost::RunningHost(const std::string& home)
    : notify(home + "/notify"),
      child({HostProgram()}, {{"INVOCATION_ID", "test"},
                              {"NOTIFY_SOCKET", home + "/notify"},
                              {"VOLMORA_HOME", home}}) {}

bool RunningHost::Ready(std::chrono::milliseconds limit) {
  return WaitFor([&] { return Contains(notify.Received(), "READY=1"); }, limit);
}

bool RunningHost::InMainLoop(std::chrono::milliseconds limit) {
  return WaitFor([&] { return Contains(notify.Received(), "STATUS=Main loop"); }, limit);
}

namespace {

int AnswerOperator(void*, const char*, char* user, char* password, size_t size) {
  std::snprintf(user, size, "%s", "operator");
  std::snprintf(password, size, "%s", "op-secret");
  return 1;
}

}  // namespace

void AddConsoleUsers() {
  ASSERT_GT(AddUser("operator", "op", "op-secret", rtConfig | rtUsers, 1), 0);
  // The prompt answers with the user added just above, so that user must exist first; it is
  // withdrawn again once GetRights has returned.
  SetLogonPrompt(AnswerOperator, nullptr);
  ASSERT_EQ(GetRights("", 1, rtUsers), rtConfig | rtUsers);
  SetLogonPrompt(nullptr, nullptr);
  ASSERT_GT(AddUser("viewer", "vw", "view-pw", rtReports, 1), 0);
  CloseUser();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes behind the whole match, so overlaps are not counted: "aa" in "aaaa" gives
  // 2. The part must not be empty, as the position would then never advance.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

}  // namespace host_testing
