// Loopback networking for tests: free ports, plain client sockets, and waiting for a listener.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>

namespace testing_support {

// A TCP port that nothing uses now and that no other test program is given while this one runs
// (reserved for the life of the process; below the range the system picks ports from).
int FreeTcpPort();

// Reserves the given TCP port as FreeTcpPort reserves its ports, for a program that needs ports
// at fixed distances from one it was given: false when something uses it or a test program (this
// one included) holds it.
bool TakeTcpPort(int port);

// A socket listening on 127.0.0.1 at a port of the system's choice, which goes to `port`.
int ListenLoopback(int* port, int backlog = 5);

// A blocking client socket connected to 127.0.0.1:port, or -1.
int ConnectTcp(int port);

// A blocking client socket connected to the IPv4 `address` at `port`, or -1 (127.0.0.2 is a
// loopback address too, but not 127.0.0.1: a listener bound to 127.0.0.1 refuses it).
int ConnectTcpTo(const std::string& address, int port);

// The TCP ports on which the process `pid` listens, each with its local address as the system
// shows it ("127.0.0.1", "0.0.0.0", "::", ...; two blank-separated where it listens on two),
// read from /proc.
std::map<int, std::string> ListeningTcpPorts(pid_t pid);

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Receives what arrives within `limit` (up to `max` bytes, stopping early once `want` bytes came).
std::string ReceiveFor(int fd, std::chrono::milliseconds limit, size_t want = 1, size_t max = 65536);

// Sends all of `data`; false on failure.
bool SendAll(int fd, const std::string& data);

}  // namespace testing_support
