// TCP sockets of the links: a non-blocking connect to a host and port, and a listener. Both take
// the first address the resolver gives; a failure comes back as a text that names the step, and
// a connect's also as the errno, for a link that words its own text.
#pragma once

#include <string>

namespace vcomm {

// Opens a non-blocking socket and starts connecting it to `host`:`port` (a connect still in
// progress is success: wait for it to become writable, then read SO_ERROR). Returns the socket,
// or -1 with *why set ("cannot resolve '<host>': ...", "error <n> while socket(): ..." or
// "... connect(): ...") and *error the errno of the call that failed (0 when the name did not
// resolve).
int ConnectTcp(const std::string& host, int port, std::string* why, int* error);

// Opens a non-blocking socket listening on `port` of `address` (a numeric address; empty: every
// IPv4 address), address reuse on, backlog 5. Returns the socket, or -1 with *why set as above
// (the calls are "socket", "bind" and "listen"; '*' stands for the empty address).
int ListenTcp(const std::string& address, int port, std::string* why);

// The text of a failed socket call: "error <errno> while <call>(): <message>".
std::string SocketCallText(const char* call, int error);

}  // namespace vcomm
