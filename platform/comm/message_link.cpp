// Message links: the body's socket pair, the connected phase and the hand-over at V_DISCONNECT,
// and the peer helpers of the kinds.
#include "platform/comm/message_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/comm/line_params.h"
#include "platform/os/tcp_socket.h"

namespace vcomm {

// Collects a message body through a socket pair and hands it over in one piece when the link hangs
// up. Open gives one end of the pair to SetDataFd and keeps the other, from which DrainBody
// gathers bytes into body_. Run prepares the peer and stays in the connected phase; HangUp then
// passes the body to Deliver and closes the peer. The remaining methods open the peer over TCP or
// a serial line, add TLS and move bytes and lines, with time limits kept through Wait.
MessageLink::MessageLink(LinkAddress address) : Link(std::move(address)) {}

MessageLink::~MessageLink() {
  if (body_fd_ >= 0) ::close(body_fd_);
  ClosePeer();
}

int MessageLink::Open() {
  int pair[2];
  // Both ends are non-blocking, which DrainBody relies on: it reads until nothing is left and must
  // not stall there.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    return RecordError(kVErrSystem, "error " + std::to_string(errno) + " while socketpair()");
  is_socket_ = true;
  SetDataFd(pair[0]);
  body_fd_ = pair[1];
  return OpenPeer();
}

void MessageLink::Run() {
  // A failed preparation ends the link before LineUp is called.
  if (!Prepare()) {
    Finish(true);
    ClosePeer();
    return;
  }
  LineUp();
  RunConnected();
  // A link closed during the connected phase is finished as aborted, and its body is not
  // delivered.
  if (Closing()) {
    Finish(true);
    ClosePeer();
  }
}

void MessageLink::HangUp(bool abort) {
  if (!abort) {
    // Bytes may still wait in the socket pair, so they are fetched before the length is judged and
    // the body delivered.
    DrainBody();
    // A body cut at the limit is not sent in part: the overflow becomes an abort.
    if (body_overflow_) {
      Fail(kVErrValue, "the message is longer than " + std::to_string(kBodyMax) + " bytes");
      abort = true;
    } else if (!Deliver(body_)) {
      abort = true;
    }
  }
  Finish(abort);
  ClosePeer();
}

size_t MessageLink::SideFds(pollfd* fds) {
  if (body_fd_ < 0) return 0;
  fds[0] = {body_fd_, POLLIN, 0};
  return 1;
}

void MessageLink::OnSide(const pollfd* fds, size_t n) {
  // Any event counts, including a hang-up, since data may still be readable then.
  if (n > 0 && fds[0].revents != 0) DrainBody();
}

void MessageLink::DrainBody() {
  char buf[8192];
  for (;;) {
    ssize_t r = ::read(body_fd_, buf, sizeof buf);
    if (r > 0) {
      // With 10 bytes of room and 30 read, 10 are kept and the overflow is noted. Reading goes on
      // even when the body is full, so the writer does not block on a full socket.
      size_t room = kBodyMax - std::min(body_.size(), kBodyMax);
      if (static_cast<size_t>(r) > room) body_overflow_ = true;
      body_.append(buf, std::min(room, static_cast<size_t>(r)));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // Reached when the socket is empty, at its end, or on a read error.
    break;
  }
}

int MessageLink::OpenTcpPeer(const std::string& host, int port) {
  std::string why;
  int error = 0;
  int fd = vos::ConnectTcp(host, port, &why, &error);
  if (fd < 0) {
    // With an error number the text is built here; otherwise the reason from ConnectTcp stands.
    if (error != 0) why = "cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(error);
    return RecordError(kVErrSystem, why);
  }
  peer_fd_ = fd;
  // Tells PeerSend and ReadPeer whether to use the socket calls or plain read and write.
  peer_is_socket_ = true;
  return 1;
}

int MessageLink::OpenSerialPeer() {
  int code = 0;
  std::string why;
  int fd = OpenSerialLine(address_, &code, &why);
  if (fd < 0) return RecordError(code, why);
  peer_fd_ = fd;
  peer_is_socket_ = false;
  return 1;
}

bool MessageLink::AwaitTcpPeer() {
  int e = AwaitConnect(peer_fd_);
  // A positive result is an errno value. A negative one gives false as well, but no error is
  // recorded here.
  if (e > 0) Fail(kVErrSystem, std::string("cannot connect: ") + std::strerror(e));
  return e == 0;
}

bool MessageLink::StartTls(const std::string& host, bool verify) {
  using Clock = std::chrono::steady_clock;
  // Kept local until the handshake is done, so tls_ is set only for a session that can carry data.
  auto tls = std::make_unique<TlsClient>();
  if (!tls->Setup(peer_fd_, host, verify)) {
    Fail(kVErrSystem, tls->Error());
    return false;
  }
  // One deadline covers the whole handshake, however many rounds it takes.
  auto deadline = Clock::now() + std::chrono::milliseconds(ReplyWaitMs());
  for (;;) {
    TlsClient::Io io = tls->Handshake();
    if (io == TlsClient::Io::kDone) break;
    if (io == TlsClient::Io::kFailed || io == TlsClient::Io::kClosed) {
      Fail(kVErrSystem, tls->Error());
      return false;
    }
    // Rounded up, so a remaining 0.3 ms still waits 1 ms and does not count as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      Fail(kVErrSystem, "TLS handshake: no answer within " + std::to_string(ReplyWaitMs() / 1000) + " s");
      return false;
    }
    if (Wait(peer_fd_, io == TlsClient::Io::kWantRead ? POLLIN : POLLOUT, static_cast<int>(left)) < 0) return false;
  }
  tls_ = std::move(tls);
  return true;
}

// Sends all bytes or returns false; after false, part of them may already be out. The time limit
// is for the whole text and at least one second.
bool MessageLink::PeerSend(const std::string& bytes) {
  using Clock = std::chrono::steady_clock;
  int wait = std::max(WriteWaitMs(), 1000);
  auto deadline = Clock::now() + std::chrono::milliseconds(wait);
  size_t done = 0;
  while (done < bytes.size()) {
    short want = POLLOUT;
    if (tls_) {
      size_t n = 0;
      TlsClient::Io io = tls_->Write(bytes.data() + done, bytes.size() - done, &n);
      if (io == TlsClient::Io::kDone) {
        done += n;
        continue;
      }
      if (io != TlsClient::Io::kWantRead && io != TlsClient::Io::kWantWrite) return false;
      // TLS may have to read before it can go on writing, so the wait follows what it asks for.
      if (io == TlsClient::Io::kWantRead) want = POLLIN;
    } else {
      // MSG_NOSIGNAL makes a closed connection an error return and not a SIGPIPE that could end
      // the process.
      ssize_t w = peer_is_socket_ ? ::send(peer_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                  : ::write(peer_fd_, bytes.data() + done, bytes.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      // A full buffer is no failure; it leads to the wait below.
      if (w < 0 && errno != EAGAIN) return false;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (Wait(peer_fd_, want, static_cast<int>(left)) < 0) return false;
  }
  return true;
}

// Adds whatever arrives to peer_in_, from which TakePeerLine cuts lines.
MessageLink::PeerRead MessageLink::ReadPeer(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  short want = POLLIN;
  for (;;) {
    // Bytes that TLS has already taken off the socket would not wake a poll, so they are read
    // without waiting.
    if (!tls_ || !tls_->Buffered()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      int r = Wait(peer_fd_, want, static_cast<int>(std::max<long long>(left, 0)));
      if (r < 0) return PeerRead::kClosed;
      if (r == 0) {
        if (left <= 0) return PeerRead::kTimeout;
        continue;  // a request woke the wait
      }
    }
    char buf[2048];
    ssize_t n;
    if (tls_) {
      size_t got = 0;
      TlsClient::Io io = tls_->Read(buf, sizeof buf, &got);
      if (io == TlsClient::Io::kWantRead || io == TlsClient::Io::kWantWrite) {
        want = io == TlsClient::Io::kWantRead ? POLLIN : POLLOUT;
        continue;  // a record is not complete yet
      }
      if (io != TlsClient::Io::kDone) return PeerRead::kDown;
      n = static_cast<ssize_t>(got);
    } else {
      n = peer_is_socket_ ? ::recv(peer_fd_, buf, sizeof buf, MSG_DONTWAIT) : ::read(peer_fd_, buf, sizeof buf);
      // kData can thus come back with nothing added; callers have to look for a line and read
      // again.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return PeerRead::kData;
      if (n <= 0) return PeerRead::kDown;
    }
    peer_in_.append(buf, static_cast<size_t>(n));
    // Drops the oldest bytes, so a peer that sends without pause cannot grow the buffer past four
    // times kPeerLineMax.
    if (peer_in_.size() > 4 * kPeerLineMax) peer_in_.erase(0, peer_in_.size() - 4 * kPeerLineMax);
    return PeerRead::kData;
  }
}

bool MessageLink::TakePeerLine(std::string* line) {
  size_t end = peer_in_.find_first_of("\r\n");
  if (end == std::string::npos) {
    // No line end yet and still within the limit: the caller reads more first.
    if (peer_in_.size() <= kPeerLineMax) return false;
    end = kPeerLineMax;  // an endless line is cut into pieces
    *line = peer_in_.substr(0, end);
    peer_in_.erase(0, end);
    return true;
  }
  *line = peer_in_.substr(0, std::min(end, kPeerLineMax));
  size_t used = end + 1;
  // CR LF counts as one line end when both are in the buffer.
  if (peer_in_[end] == '\r' && used < peer_in_.size() && peer_in_[used] == '\n') ++used;
  peer_in_.erase(0, used);
  return true;
}

void MessageLink::ClosePeer() {
  // The TLS shutdown still needs the socket, so it comes before close. Resetting tls_ and peer_fd_
  // lets this method run twice, as it does when HangUp is followed by the destructor.
  if (tls_) tls_->Shutdown();
  tls_.reset();
  if (peer_fd_ >= 0) ::close(peer_fd_);
  peer_fd_ = -1;
}

}  // namespace vcomm
