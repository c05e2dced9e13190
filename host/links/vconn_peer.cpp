// Addresses of an open link and the proxy verbs that tunnel through an HTTP or SOCKS4 proxy.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/links/vconn.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vhost {

namespace {

void FormatAddress(const sockaddr_in& a, char* text, unsigned char* address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&a.sin_addr.s_addr);
  if (text != nullptr) std::snprintf(text, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  if (address != nullptr) std::memcpy(address, b, 4);
}

constexpr int kProxyWaitMs = 5000;

}  // namespace

int Vconn::GetPeer(char* text, unsigned char* address, char* host_name, int* port_out) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(DataSocket(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno;
  FormatAddress(a, text, address);
  if (host_name != nullptr) {
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes a failed reverse lookup return an error; without it the call would succeed
    // with the numeric address as the name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), len, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0) {
      // Longer names are cut to 255 characters, so the caller's buffer must hold 256 bytes with
      // the NUL.
      size_t n = std::min<size_t>(std::strlen(name), 255);
      std::memcpy(host_name, name, n);
      host_name[n] = '\0';
    }
  }
  if (port_out != nullptr) *port_out = ntohs(a.sin_port);
  return 0;
}

int Vconn::GetLocalIP(char* text, unsigned char* address) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // An accepted socket reports the concrete address its peer reached, while one listening on every
  // address would report 0.0.0.0.
  int sock = accepted_socket >= 0 ? accepted_socket : main_socket;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno;
  FormatAddress(a, text, address);
  return 0;
}

// Looks only at the main socket and consumes nothing. When time runs out the count may be below
// `want`, even 0, so callers must check it.
int Vconn::AwaitPending(int want, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int n = RcPending(main_socket);
    if (n < 0 || n >= want) return n;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return n;
    pollfd p{main_socket, POLLIN, 0};
    // After a hangup no more bytes can arrive, so the count is returned at once even when it is
    // short of `want`.
    if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 10))) > 0 && (p.revents & POLLHUP)) {
      return RcPending(main_socket);
    }
  }
}

int Vconn::VHTTPCONNECT(int port_number, const char* host) {
  std::string request = "CONNECT " + std::string(host) + ":" + std::to_string(port_number) +
                        " HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port_number) + "\r\n\r\n";
  int sent = Vwrite(request.data(), static_cast<int>(request.size()));
  if (sent != static_cast<int>(request.size())) return sent;
  // Wait for the whole head of the answer; what follows it belongs to the tunnel and stays unread.
  char answer[2048];
  size_t head = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProxyWaitMs);
  for (;;) {
    int pending = AwaitPending(1, kProxyWaitMs);
    if (pending < 0) return pending;
    // Peeking leaves the bytes in the socket, because the length of the head is not known until
    // its blank line is seen.
    ssize_t n = pending > 0 ? ::recv(main_socket, answer, sizeof answer - 1, MSG_PEEK) : 0;
    if (n > 0) {
      answer[n] = '\0';
      const char* crlf = std::strstr(answer, "\r\n\r\n");
      const char* lf = std::strstr(answer, "\n\n");
      // For "HTTP/1.0 200 OK" and a blank line, crlf is at offset 15 and head becomes 19; with 30
      // bytes pending, the 11 after it stay in the socket.
      if (crlf != nullptr) head = static_cast<size_t>(crlf - answer) + 4;
      else if (lf != nullptr) head = static_cast<size_t>(lf - answer) + 2;
      // A full buffer also ends the wait: a head without a blank line in its first 2047 bytes
      // would never show one to this peek.
      if (head > 0 || n == static_cast<ssize_t>(sizeof answer - 1)) break;
    }
    // An incomplete head comes here too. AwaitPending returns at once while part of it is pending,
    // so the pause below spaces out the peeks.
    if (std::chrono::steady_clock::now() > end) {
      return SetError(1, kVNotConnected, "VHTTPCONNECT: timeout");
    }
    ::poll(nullptr, 0, 10);
  }
  if (head == 0) head = sizeof answer - 1;
  ssize_t got = ::recv(main_socket, answer, head, 0);
  answer[got > 0 ? got : 0] = '\0';
  for (char* c = answer; *c; ++c) *c = vos::UpperAscii(*c);
  if (std::strncmp(answer, "HTTP/", 5) != 0) {
    std::printf("==== proxy answer: ====\n%s\n", answer);
    return SetError(1, kVNotConnected, "VHTTPCONNECT: bad answer");
  }
  // The status follows the 9 characters of "HTTP/1.0 ", and atoi stops at the space after it. A
  // shorter answer gives 0 and is refused.
  int status = std::strlen(answer) > 9 ? std::atoi(answer + 9) : 0;
  if (status == 200) return 1;
  std::printf("==== proxy answer: ====\n%s\n", answer);
  return SetError(1, kVNotConnected, "VHTTPCONNECT: connection error %d", status);
}

int Vconn::VSOCKS4(int command, int port_number, const char* host, const char* user_id) {
  // Eight fixed bytes, at most 255 of user id and its NUL: 264 at the most.
  unsigned char request[9 + 256];
  request[0] = 4;
  request[1] = static_cast<unsigned char>(command);
  // The port goes high byte first: 1080 is sent as 4, 56.
  request[2] = static_cast<unsigned char>(port_number >> 8);
  request[3] = static_cast<unsigned char>(port_number);
  in_addr ip{};
  if (std::isalpha(static_cast<unsigned char>(host[0]))) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
      return SetError(1, kVNotConnected, "SOCKS4: gethostbyname(%s) error", host);
    }
    // The AF_INET hint makes this cast valid, and the address is copied before the list that holds
    // it is freed.
    ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  } else {
    inet_pton(AF_INET, host, &ip);
  }
  std::memcpy(request + 4, &ip.s_addr, 4);
  size_t user_len = std::min<size_t>(std::strlen(user_id), 255);
  std::memcpy(request + 8, user_id, user_len);
  request[8 + user_len] = 0;
  int size = static_cast<int>(9 + user_len);
  int sent = Vwrite(request, size);
  if (sent != size) return sent;
  // The answer is 8 bytes; what follows belongs to the tunnel and stays unread.
  int pending = AwaitPending(8, kProxyWaitMs);
  if (pending < 0) return pending;
  if (pending == 0) return SetError(1, kVNotConnected, "SOCKS4: timeout");
  unsigned char reply[8];
  // With 20 bytes pending this takes 8 and leaves 12 for the tunnel; with 5 at the timeout it
  // takes 5 and fails the length check.
  ssize_t n = ::recv(main_socket, reply, std::min(pending, 8), 0);
  if (n != 8) return SetError(1, kVNotConnected, "SOCKS4: bad reply packet length (%d)", static_cast<int>(n));
  if (reply[0] != 0) return SetError(1, kVNotConnected, "SOCKS4: bad reply packet VN value (%d)", reply[0]);
  // 90 is the SOCKS4 code for a granted request.
  if (reply[1] == 90) return 1;
  return SetError(1, kVNotConnected, "SOCKS4: result code (%d)", reply[1]);
}

}  // namespace vhost
