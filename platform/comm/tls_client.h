// The client side of a TLS session on a connected non-blocking socket (OpenSSL), for the message
// links that upgrade their line (STARTTLS). The caller waits on the socket for what a call asks
// for (kWantRead, kWantWrite) and calls again. By default the server's certificate must chain to
// a trusted authority (the system's store, or the file and folder that SSL_CERT_FILE and
// SSL_CERT_DIR name) and be issued to the host name or address the link connected to.
#pragma once

#include <cstddef>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vcomm {

class TlsClient {
 public:
  enum class Io { kDone, kWantRead, kWantWrite, kClosed, kFailed };

  TlsClient() = default;
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Prepares the session on `fd` for `host` (a name or an IP address); false with Error() set.
  bool Setup(int fd, const std::string& host, bool verify);
  Io Handshake();
  // Reads up to `size` bytes: kDone with `*got` > 0.
  Io Read(char* buffer, size_t size, size_t* got);
  // Writes up to `size` bytes: kDone with `*done` > 0 (a call after kWant* passes the same bytes).
  Io Write(const char* data, size_t size, size_t* done);
  // Bytes already decrypted and waiting in the session: a read returns them without the socket.
  bool Buffered() const;
  // Sends the closing alert without waiting for the server's.
  void Shutdown();
  // What went wrong last (the certificate check's verdict when that failed).
  const std::string& Error() const { return error_; }

 private:
  Io Result(int r, const char* step);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
};

}  // namespace vcomm
