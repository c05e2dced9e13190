// Loopback networking for tests: free ports, plain client sockets, and waiting for a listener.
#pragma once

#include <chrono>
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

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForListener(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Receives what arrives within `limit` (up to `max` bytes, stopping early once `want` bytes came).
std::string ReceiveFor(int fd, std::chrono::milliseconds limit, size_t want = 1, size_t max = 65536);

// Sends all of `data`; false on failure.
bool SendAll(int fd, const std::string& data);

}  // namespace testing_support
