// Test peers of the UPPD tests: a raw packet peer on a plain socket (frames, signs and reads
// packets as the wire format says, without our channels), and a connection class that records
// its traces and the standard data it gets, with a clock the test may hold.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/md5.h"
#include "protocols/uppd/uppd.h"

namespace uppdtest {

struct Pkt {
  int priority = 0, from = 0, to = 0, control = 0, ns = 0, nr = 0;
  std::string data;
  int kind() const { return control & 7; }
};

// One packet's bytes; `length` other than -1 is written into the header in place of the data's.
inline std::string Packet(const unsigned char* key, int from, int to, int control, int sequence,
                          const std::string& data, int length = -1) {
  int n = length < 0 ? static_cast<int>(data.size()) : length;
  std::string p = {'\x7E', '\0', '\x55', static_cast<char>(from << 4 | (to & 0xF)), static_cast<char>(control),
                   static_cast<char>(sequence), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
  p += data;
  unsigned char digest[16];
  vcommon::hmac_md5(p.data(), static_cast<int32_t>(p.size()), key, 16, digest);
  p.append(reinterpret_cast<char*>(digest), 16);
  return p;
}

inline std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string BE64(uint64_t v) { return BE32(static_cast<uint32_t>(v >> 32)) + BE32(static_cast<uint32_t>(v)); }

class Wire {
 public:
  explicit Wire(int fd) : fd_(fd) {}
  ~Wire() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  bool SendRaw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  bool Send(int from, int to, int control, int sequence, const std::string& data) {
    return SendRaw(Packet(key, from, to, control, sequence, data));
  }

  // The next packet, pumping `conns` while waiting (at most `limit`); nothing when none came or
  // the peer closed. Packets whose digest does not match are counted and skipped.
  std::optional<Pkt> Read(std::initializer_list<vuppd::uppd*> conns,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto p = Parse()) return p;
      if (closed || std::chrono::steady_clock::now() > end) return std::nullopt;
      for (vuppd::uppd* c : conns) c->Process(0);
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 5) > 0) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          in_.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
          closed = true;
        }
      }
    }
  }

  // True when the peer closed the connection within `limit`.
  bool ClosedWithin(std::initializer_list<vuppd::uppd*> conns, std::chrono::milliseconds limit) {
    while (!closed && Read(conns, limit)) {
    }
    return closed;
  }

  int fd() const { return fd_; }
  unsigned char key[16] = {};
  int bad_digests = 0;
  bool closed = false;

 private:
  std::optional<Pkt> Parse() {
    for (;;) {
      size_t sync = in_.find('\x7E');
      if (sync == std::string::npos) {
        in_.clear();
        return std::nullopt;
      }
      in_.erase(0, sync);
      if (in_.size() < 8) return std::nullopt;
      auto* b = reinterpret_cast<const unsigned char*>(in_.data());
      size_t n = static_cast<size_t>(b[6] << 8 | b[7]);
      if (in_.size() < 8 + n + 16) return std::nullopt;
      unsigned char digest[16];
      vcommon::hmac_md5(b, static_cast<int32_t>(8 + n), key, 16, digest);
      Pkt p{b[1], b[3] >> 4, b[3] & 0xF, b[4], b[5] >> 4, b[5] & 0xF, in_.substr(8, n)};
      bool good = std::memcmp(digest, b + 8 + n, 16) == 0;
      in_.erase(0, 8 + n + 16);
      if (good) return p;
      ++bad_digests;
    }
  }

  int fd_;
  std::string in_;
};

// A connection that records what it traces and the standard data it is handed.
class Conn : public vuppd::uppd {
 public:
  void print(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char text[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log += text;
  }
  int CheckUser(const char* user, char* password) override {
    if (!check_user) return uppd::CheckUser(user, password);
    if (user != known_user) return 0;
    std::snprintf(password, 256, "%s", known_password.c_str());
    return 1;
  }
  int ParserStdData(const unsigned char* data, uint32_t length) override {
    std_data.emplace_back(reinterpret_cast<const char*>(data), length);
    now_ms += parse_takes_ms;
    return uppd::ParserStdData(data, length);
  }
  bool Said(const std::string& part) const { return log.find(part) != std::string::npos; }

  std::string log;
  std::vector<std::string> std_data;
  bool check_user = false;
  std::string known_user, known_password;
  bool fake_clock = false;
  uint64_t now_ms = 1000000;
  uint64_t parse_takes_ms = 0;  // how far the held clock moves while standard data is handled

 protected:
  uint64_t Now() override { return fake_clock ? now_ms : uppd::Now(); }
};

// Runs steps of the connections until `done` (at most `limit`).
template <class Done>
bool Until(Done done, std::initializer_list<vuppd::uppd*> conns,
           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (vuppd::uppd* c : conns) c->Process(5);
  }
  return true;
}

// A message buffer holding `bytes`, whose completion status goes to *status.
inline vuppd::_data* Message(const std::string& bytes, int* status = nullptr) {
  vuppd::_data* m = vuppd::DatAllocFnk(static_cast<uint32_t>(bytes.size() + 1),
                                       [](vuppd::_data* b) {
                                         if (b->context != nullptr) *static_cast<int*>(b->context) = b->status;
                                         return 0;
                                       },
                                       status);
  vuppd::Add(m, bytes.data(), bytes.size());
  return m;
}

}  // namespace uppdtest
