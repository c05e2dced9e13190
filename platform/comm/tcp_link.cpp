// TCP client and listener links.
#include "platform/comm/tcp_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vcomm {

namespace {

std::string PeerText(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (a.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

std::string SysText(const char* call, int e) {
  return "error " + std::to_string(e) + " while " + call + "(): " + std::strerror(e);
}

}  // namespace

TcpLink::~TcpLink() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

int TcpLink::Open() {
  int fd = -1;
  int r = OpenSocket(spec_.port, &fd);
  if (r > 0) {
    if (spec_.listen) listen_fd_ = fd;
    else SetDataFd(fd);
  }
  return r;
}

int TcpLink::OpenSocket(int port_number, int* out) {
  is_socket_ = true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(port_number);
  const char* host;
  if (spec_.listen) {
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    hints.ai_family = spec_.listen_address.empty() ? AF_INET : AF_UNSPEC;
    host = spec_.listen_address.empty() ? nullptr : spec_.listen_address.c_str();
  } else {
    hints.ai_family = AF_UNSPEC;
    host = spec_.host.c_str();
  }
  int rc = ::getaddrinfo(host, port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    return RecordError(kVErrSystem, "cannot resolve '" + std::string(host ? host : "*") + "': " + ::gai_strerror(rc));
  }
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int e = errno;
    ::freeaddrinfo(found);
    return RecordError(kVErrSystem, SysText("socket", e));
  }
  int result = 1;
  if (spec_.listen) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
      result = RecordError(kVErrSystem, SysText("bind", errno));
    } else if (::listen(fd, 5) != 0) {
      result = RecordError(kVErrSystem, SysText("listen", errno));
    }
  } else {
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
      result = RecordError(kVErrSystem, SysText("connect", errno));
    }
  }
  ::freeaddrinfo(found);
  if (result < 0) ::close(fd);
  else *out = fd;
  return result;
}

bool TcpLink::Accept() {
  for (;;) {
    int r = Wait(listen_fd_, POLLIN, -1);
    if (r < 0) return false;
    if (TakeHangup() != 0) {
      LineDown();
      return false;
    }
    if (r == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      Fail(kVErrSystem, SysText("accept", errno));
      return false;
    }
    ::close(listen_fd_);
    listen_fd_ = -1;
    SetDataFd(fd);
    return true;
  }
}

bool TcpLink::AwaitConnect() {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  int fd = DataFd();
  for (;;) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    int left = DialWaitMs() - static_cast<int>(spent);
    if (left <= 0) {
      Fail(kVErrSystem, "no connection within " + std::to_string(DialWaitMs() / 1000) + " s");
      return false;
    }
    int r = Wait(fd, POLLOUT, left);
    if (r < 0) return false;
    if (TakeHangup() != 0) {
      LineDown();
      return false;
    }
    if (r == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      Fail(kVErrSystem, SysText("connect", err));
      return false;
    }
    return true;
  }
}

void TcpLink::Run() {
  if (!(spec_.listen ? Accept() : AwaitConnect())) return;
  int fd = DataFd();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetParam("TCP.PEER", PeerText(fd));
  LineUp();
  RunConnected();
}

void TcpLink::HangUp(bool abort) {
  int fd = DataFd();
  if (abort) {
    linger hard{1, 0};  // the close resets the connection instead of ending it in order
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vcomm
