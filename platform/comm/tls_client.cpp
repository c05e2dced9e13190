// TLS client sessions over OpenSSL.
#include "platform/comm/tls_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdint>

namespace vcomm {

namespace {

// Runs the client side of a TLS session on a socket that the caller owns and that is never closed
// here. Setup has to succeed before Handshake, Read or Write, which use the session unchecked.
// These three clear OpenSSL's error queue, make their call and let Result turn a failure into an
// Io value and, where it is more than a wait or an orderly close, a text. The socket callbacks
// flag errors that merely mean "try again", and from that flag OpenSSL derives the wants that the
// caller waits for.
bool IsAddress(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The session's socket: OpenSSL's own writes with write(), which raises SIGPIPE in the whole
// program when the server has gone; these send with MSG_NOSIGNAL.
int FdOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int SocketWrite(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  ssize_t w = ::send(FdOf(b), data, static_cast<size_t>(n), MSG_NOSIGNAL);
  if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(w);
}

int SocketRead(BIO* b, char* data, int n) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::recv(FdOf(b), data, static_cast<size_t>(n), 0);
  // The 0 of an ended stream gets no retry flag, so OpenSSL does not ask for the read to be
  // repeated.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

// OpenSSL flushes during the handshake and takes 0 as a failure, so the flush must report success
// although nothing is buffered here.
long SocketCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  // Built once, on first use, and shared by all sessions, since each call of BIO_get_new_index
  // uses up a type number.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "link socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, SocketWrite);
      BIO_meth_set_read(m, SocketRead);
      BIO_meth_set_ctrl(m, SocketCtrl);
      BIO_meth_set_create(m, SocketCreate);
    }
    return m;
  }();
  return method;
}

std::string QueueText() {
  unsigned long e = ERR_get_error();
  std::string text;
  for (; e != 0; e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    text = line;  // the last one is the most specific
  }
  return text;
}

}  // namespace

TlsClient::~TlsClient() {
  // This frees the BIO as well, but leaves the descriptor open because the method has no destroy
  // callback.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

bool TlsClient::Setup(int fd, const std::string& host, bool verify) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) {
    error_ = "TLS: no context: " + QueueText();
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // A write may finish after part of the data, with the count in `*done`, and a repeated write may
  // pass the same bytes from another address.
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (verify) {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
      error_ = "TLS: the trusted certificates cannot be read: " + QueueText();
      return false;
    }
  }
  ssl_ = SSL_new(ctx_);
  BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (ssl_ == nullptr || bio == nullptr) {
    // Until SSL_set_bio takes it over, the BIO belongs to this function; ssl_ and ctx_ are left to
    // the destructor.
    if (bio != nullptr) BIO_free(bio);
    error_ = "TLS: no session: " + QueueText();
    return false;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl_, bio, bio);
  bool address = IsAddress(host);
  // The server name extension carries host names only, not literal addresses.
  if (!address) SSL_set_tlsext_host_name(ssl_, host.c_str());
  if (verify) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // A valid chain alone would admit a certificate issued to any other host; this ties it to the
    // one asked for.
    int ok = address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                     : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (ok != 1) {
      error_ = "TLS: cannot check the certificate against '" + host + "'";
      return false;
    }
  }
  SSL_set_connect_state(ssl_);
  return true;
}

TlsClient::Io TlsClient::Result(int r, const char* step) {
  int e = SSL_get_error(ssl_, r);
  switch (e) {
    // The want need not match the call: a read may have to send first, and a write may have to
    // receive.
    case SSL_ERROR_WANT_READ: return Io::kWantRead;
    case SSL_ERROR_WANT_WRITE: return Io::kWantWrite;
    case SSL_ERROR_ZERO_RETURN: return Io::kClosed;
    default: break;
  }
  long verdict = SSL_get_verify_result(ssl_);
  if (verdict != X509_V_OK) {
    error_ = std::string("TLS: the server's certificate is refused: ") + X509_verify_cert_error_string(verdict);
  } else {
    std::string why = QueueText();
    if (why.empty()) why = e == SSL_ERROR_SYSCALL ? "the connection broke" : "error " + std::to_string(e);
    error_ = std::string("TLS ") + step + ": " + why;
  }
  return e == SSL_ERROR_SYSCALL && verdict == X509_V_OK ? Io::kClosed : Io::kFailed;
}

TlsClient::Io TlsClient::Handshake() {
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  if (r == 1) return Io::kDone;
  Io io = Result(r, "handshake");
  return io == Io::kClosed ? Io::kFailed : io;  // a server that hangs up here refused us
}

TlsClient::Io TlsClient::Read(char* buffer, size_t size, size_t* got) {
  ERR_clear_error();
  *got = 0;
  if (SSL_read_ex(ssl_, buffer, size, got) == 1) return Io::kDone;
  return Result(0, "read");
}

TlsClient::Io TlsClient::Write(const char* data, size_t size, size_t* done) {
  ERR_clear_error();
  *done = 0;
  if (SSL_write_ex(ssl_, data, size, done) == 1) return Io::kDone;
  return Result(0, "write");
}

// Polling the socket does not show bytes that OpenSSL has already taken from it, so a caller
// should ask here before it waits.
bool TlsClient::Buffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

void TlsClient::Shutdown() {
  if (ssl_ == nullptr) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace vcomm
