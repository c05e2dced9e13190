// TCP client and listener links.
#include "platform/comm/tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/tcp_socket.h"

namespace vcomm {

namespace {

// Gives "host:port" with a numeric address, IPv6 without brackets, or an empty text when the
// socket has no peer.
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

}  // namespace

// Closes a listening socket that never got a peer; Accept sets the field to -1 once it has closed
// it.
TcpLink::~TcpLink() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

int TcpLink::Open() {
  int fd = -1;
  int r = OpenSocket(address_.port, &fd);
  if (r > 0) {
    // A listening socket is kept apart from the data socket, which exists only after Accept.
    if (address_.listen) listen_fd_ = fd;
    else SetDataFd(fd);
  }
  return r;
}

int TcpLink::OpenSocket(int port_number, int* out) {
  is_socket_ = true;
  std::string why;
  int error = 0;
  // For a client the connect may still be in progress here; FinishConnect waits for its outcome on
  // the link's Run.
  int fd = address_.listen ? vos::ListenTcp(address_.listen_address, port_number, &why)
                        : vos::ConnectTcp(address_.host, port_number, &why, &error);
  if (fd < 0) return RecordError(kVErrSystem, why);
  *out = fd;
  return 1;
}

bool TcpLink::Accept() {
  for (;;) {
    int r = Wait(listen_fd_, POLLIN, -1);
    if (r < 0) return false;
    // Checked before r == 0, so a wake-up without a peer still notices a hang-up request.
    if (TakeHangup() != 0) {
      LineDown();
      return false;
    }
    if (r == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // The peer may be gone again before it is accepted; that and an interrupted call just wait
      // for the next one.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      Fail(kVErrSystem, vos::SocketCallText("accept", errno));
      return false;
    }
    ::close(listen_fd_);
    // One peer per Open: further connections are refused from here on, and the destructor has
    // nothing left to close.
    listen_fd_ = -1;
    SetDataFd(fd);
    return true;
  }
}

bool TcpLink::FinishConnect() {
  int e = AwaitConnect(DataFd());
  // A negative result also ends the link, but without an error raised here.
  if (e > 0) Fail(kVErrSystem, vos::SocketCallText("connect", e));
  return e == 0;
}

void TcpLink::Run() {
  if (!(address_.listen ? Accept() : FinishConnect())) return;
  int fd = DataFd();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set before LineUp, so the peer's address is already there when the line is reported up.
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
