// Sockets of the links: resolving, connecting, listening.
#include "platform/os/tcp_socket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vos {

namespace {

// A non-blocking socket for the first address of `host` (NULL: the passive address) and
// `port`, with that address in *found (the caller frees it). -1 with *why and *error as
// ConnectTcp says.
int OpenSocket(const char* host, int port, const addrinfo& hints, addrinfo** found, std::string* why,
               int* error) {
  const int type = hints.ai_socktype;
  *error = 0;
  *found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host, service.c_str(), &hints, found);
  // *error is still 0 here, which is how a caller tells an unresolved name from a failed system
  // call.
  if (rc != 0 || *found == nullptr) {
    *why = "cannot resolve '" + std::string(host != nullptr ? host : "*") + "': " + ::gai_strerror(rc);
    return -1;
  }
  // The family comes from the resolved address, so IPv4 and IPv6 take the same path. SOCK_NONBLOCK
  // is set at creation, so the later connect cannot stall the caller.
  int fd = ::socket((*found)->ai_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    *why = SocketCallText("socket", *error);
    ::freeaddrinfo(*found);
    *found = nullptr;
  }
  return fd;
}

}  // namespace

int ConnectSocket(const std::string& host, int port, int type, std::string* why, int* error, bool* at_once) {
  addrinfo hints{};
  hints.ai_socktype = type;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (at_once != nullptr) *at_once = false;
  int fd = OpenSocket(host.c_str(), port, hints, &found, why, error);
  if (fd < 0) return -1;
  // A result of 0 means connected already; EINPROGRESS also keeps the descriptor but leaves
  // *at_once false. Any other errno is a failure.
  if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
    if (at_once != nullptr) *at_once = true;
  } else if (errno != EINPROGRESS) {
    *error = errno;
    *why = SocketCallText("connect", *error);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

int ListenTcp(const std::string& address, int port, std::string* why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST rules out a name lookup, so a host name fails as unresolvable. AI_PASSIVE makes
  // the null host yield the wildcard address.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  // With AF_UNSPEC the null host could resolve to the IPv6 wildcard first, so the empty address is
  // pinned to IPv4.
  hints.ai_family = address.empty() ? AF_INET : AF_UNSPEC;
  addrinfo* found = nullptr;
  int error = 0;
  int fd = OpenSocket(address.empty() ? nullptr : address.c_str(), port, hints, &found, why, &error);
  if (fd < 0) return -1;
  // Must be set before bind to have effect; it lets a restarted listener take the port while old
  // connections linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const char* failed = nullptr;
  // listen runs only after a successful bind, so `failed` names the first failing call and errno
  // is still that call's when the text is built, before close can change it.
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) failed = "bind";
  else if (::listen(fd, 5) != 0) failed = "listen";
  if (failed != nullptr) {
    *why = SocketCallText(failed, errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

std::string SocketCallText(const char* call, int error) {
  // On Linux, ("connect", ECONNREFUSED) gives "error 111 while connect(): Connection refused".
  return "error " + std::to_string(error) + " while " + call + "(): " + std::strerror(error);
}

}  // namespace vos
