// MOXSIM links: the data listener of TcpLink plus the Moxa control channel, served on the event
// thread beside the data.
#include "platform/comm/moxsim_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

using namespace vcommon;

namespace vcomm {

MoxsimLink::~MoxsimLink() { CloseControl(); }

int MoxsimLink::Open() {
  int r = TcpLink::Open();
  if (r < 0) return r;
  int fd = -1;
  r = OpenSocket(address_.control_port, &fd);
  if (r < 0) {
    char text[kVTextMax + 1];
    Error(text);
    return RecordError(kVErrSystem, "error '" + std::string(text) + "' while open Moxa control");
  }
  control_listen_ = fd;
  return 1;
}

void MoxsimLink::Run() {
  TcpLink::Run();
  // The data connection has ended (or never came): the control channel goes with it, and the
  // ports are free for the next open.
  CloseControl();
}

size_t MoxsimLink::SideFds(pollfd* fds) {
  size_t n = 0;
  if (control_listen_ >= 0) fds[n++] = pollfd{control_listen_, POLLIN, 0};
  if (control_fd_ >= 0) fds[n++] = pollfd{control_fd_, POLLIN, 0};
  return n;
}

void MoxsimLink::OnSide(const pollfd* fds, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == control_listen_) AcceptControl();
    else if (fds[i].fd == control_fd_) ReadControl();
  }
}

void MoxsimLink::AcceptControl() {
  int fd = ::accept4(control_listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;  // the peer gave up before the accept, or a passing failure: keep listening
  if (control_fd_ >= 0) ::close(control_fd_);
  control_fd_ = fd;
  control_ = MoxaControl{};  // a new driver session starts with an empty buffer
}

void MoxsimLink::ReadControl() {
  unsigned char bytes[MoxaControl::kBufferSize];
  ssize_t n = ::recv(control_fd_, bytes, control_.Room(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    ::close(control_fd_);  // the driver closed its control connection; the data goes on
    control_fd_ = -1;
    return;
  }
  control_.Receive(
      bytes, static_cast<size_t>(n),
      [this](const char* name, const char* value) {
        SetParam(name, value);
        RaiseNonstd(name);
      },
      [this](const unsigned char* reply, size_t len) { Reply(reply, len); });
}

// Answers are a few bytes and the driver waits for each one: a control peer that does not read
// them within a second is dropped rather than stalling the data.
void MoxsimLink::Reply(const unsigned char* bytes, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  size_t done = 0;
  while (control_fd_ >= 0 && done < n) {
    ssize_t w = ::send(control_fd_, bytes + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if ((w < 0 && errno != EAGAIN) || std::chrono::steady_clock::now() > deadline) {
      ::close(control_fd_);
      control_fd_ = -1;
      return;
    }
    pollfd p{control_fd_, POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
}

void MoxsimLink::CloseControl() {
  if (control_fd_ >= 0) ::close(control_fd_);
  if (control_listen_ >= 0) ::close(control_listen_);
  control_fd_ = control_listen_ = -1;
}

}  // namespace vcomm
