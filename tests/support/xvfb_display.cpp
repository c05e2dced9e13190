// Starting and stopping the test's virtual X display.
#include "tests/support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/os/process.h"

namespace testing_support {

namespace {

constexpr const char* kServer = "/usr/bin/Xvfb";

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height, int limit_ms) {
  if (::access(kServer, X_OK) != 0) {
    error_ = std::string(kServer) + " is missing (package xvfb)";
    return;
  }
  // The server writes the number of the display it took, and a newline, to this pipe once it
  // accepts clients.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> argv = {kServer, "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();  // a process group of its own, which Stop() ends
    // The server ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::fcntl(fds[1], F_SETFD, 0);  // the one descriptor the server keeps
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    error_ = "fork failed";
    return;
  }
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;  // the server ended before it was ready
    number += c;
    if (number.size() > 16) break;
  }
  ::close(fds[0]);
  if (number.size() < 2 || number.back() != '\n' || !std::isdigit(static_cast<unsigned char>(number[0]))) {
    error_ = "Xvfb did not report a display";
    Stop();
    return;
  }
  number.pop_back();
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { Stop(); }

void XvfbDisplay::Stop() {
  if (pid_ > 0) {
    vos::WaitProgram(pid_, 0, [] { return true; }, 10000);
    pid_ = -1;
  }
  name_.clear();
}

}  // namespace testing_support
