// Sockets of the links: the one non-blocking connect to a host and port that every link uses, and
// a TCP listener. Both take the first address the resolver gives (a name, an IPv4 or an IPv6
// address); a failure comes back as a text that names the step, and a connect's also as the
// errno, for a link that words its own text.
#pragma once

#include <sys/socket.h>

#include <string>

namespace vos {

// Opens a non-blocking socket of `type` (SOCK_STREAM, SOCK_DGRAM) and starts connecting it to
// `host`:`port` (a connect still in progress is success: wait for it to become writable, then
// read SO_ERROR). Returns the socket, or -1 with *why set ("cannot resolve '<host>': ...",
// "error <n> while socket(): ..." or "... connect(): ...") and *error the errno of the call that
// failed (0 when the name did not resolve). `at_once`, when given, tells whether the connect was
// done already on return.
int ConnectSocket(const std::string& host, int port, int type, std::string* why, int* error,
                  bool* at_once = nullptr);
inline int ConnectTcp(const std::string& host, int port, std::string* why, int* error) {
  return ConnectSocket(host, port, SOCK_STREAM, why, error);
}

// Opens a non-blocking socket listening on `port` of `address` (a numeric address; empty: every
// IPv4 address), address reuse on, backlog 5. Returns the socket, or -1 with *why set as above
// (the calls are "socket", "bind" and "listen"; '*' stands for the empty address).
int ListenTcp(const std::string& address, int port, std::string* why);

// The text of a failed socket call: "error <errno> while <call>(): <message>".
std::string SocketCallText(const char* call, int error);

}  // namespace vos
