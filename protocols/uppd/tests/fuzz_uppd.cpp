// Fuzz target: what a peer sends to the UPPD server before it has logged on, fed to the
// connection's framing (OnCANREAD) through a socket pair, with the connection's steps between
// the pieces. The first byte chooses the form of the rest:
//   0: raw bytes, in pieces of a size the second byte chooses;
//   1: packets the harness frames and signs with the zero key (so that they reach the channels
//      and the handshake): per packet channels, control, sequence, a length byte and data;
//   2: standard data after its type field, read into a data document (not imported).
// Every input starts a new session on the same connection, as each collector does.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/codec/md5.h"
#include "common/memory/mem.h"
#include "protocols/uppd/uppd.h"
#include "protocols/uppd/uppd_server.h"

using namespace vcommon;
using namespace vhost;

namespace {

class Quiet : public vuppd::uppd {
 public:
  void print(const char*, ...) override {}
  void Accept(int fd) {
    if ((flags & kVOpen) == 0) Start("*127.0.0.1", 0, "", "");  // the last peer's end closed the link
    accepted_socket = fd;
    flags |= kVConnected;
    OnCONNECT();
  }
  void Drop() {
    if (accepted_socket >= 0) ::close(accepted_socket);
    accepted_socket = -1;
    flags &= ~kVConnected;
  }
};

Quiet& Server() {
  static Quiet* server = [] {
    auto* s = new Quiet;
    s->Start("*127.0.0.1", 0, "", "");
    return s;
  }();
  return *server;
}

void Drain(int fd) {
  char sink[65536];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

void Feed(Quiet& s, int peer, const uint8_t* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::send(peer, data + off, size - off, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) off += static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN) return;  // the server has closed
    s.OnCANREAD();
    s.Process(0);
    Drain(peer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int mode = data[0] % 3;
  if (mode == 2) {
    mem m;
    MemInit(&m);
    vuppd::StdDataDocument(data + 1, static_cast<uint32_t>(size - 1), &m);
    MemFree(&m);
    return 0;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  Quiet& s = Server();
  s.Accept(sv[0]);
  if (mode == 0) {
    size_t step = data[1] % 200 + 1;
    for (size_t i = 2; i < size; i += step) Feed(s, sv[1], data + i, size - i < step ? size - i : step);
  } else {
    static const unsigned char kZero[16] = {};
    size_t i = 1;
    while (i + 4 <= size) {
      size_t n = data[i + 3];
      if (data[i + 2] & 1) n *= 5;  // some longer fragments too
      if (i + 4 + n > size) n = size - i - 4;
      std::string p = {'\x7E', '\0', '\0', static_cast<char>(data[i]), static_cast<char>(data[i + 1]),
                       static_cast<char>(data[i + 2]), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
      p.append(reinterpret_cast<const char*>(data + i + 4), n);
      unsigned char digest[16];
      hmac_md5(p.data(), static_cast<int32_t>(p.size()), kZero, 16, digest);
      p.append(reinterpret_cast<char*>(digest), 16);
      Feed(s, sv[1], reinterpret_cast<const uint8_t*>(p.data()), p.size());
      i += 4 + n;
    }
  }
  if (s.Authenticated()) __builtin_trap();  // nobody logs on with the zero key and no password
  s.Drop();
  ::close(sv[1]);
  return 0;
}
