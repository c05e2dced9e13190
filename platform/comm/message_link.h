// The common part of the links that carry one message to a peer (mail server, SMS centre or GSM
// modem, fax spool) instead of a byte stream. The link is up (connect event) once the peer is
// ready to take a message; what the program writes (Vwrite) is collected as the message's body;
// V_DISCONNECT hands the whole body over and ends the session, and the disconnect event follows.
// A peer that refuses the message, or answers nothing in time, raises the error event before the
// disconnect event, so a program learns of a delivery only from a disconnect without an error.
// V_ABORT and Vclose end the session without handing anything over.
//
// The body goes through a socket pair: Vwrite fills the link's output as on any line, the event
// thread reads the pair's other end into the body (at most kBodyMax bytes).
#pragma once

#include <poll.h>

#include <memory>
#include <string>

#include "platform/comm/link.h"
#include "platform/comm/tls_client.h"

namespace vcomm {

class MessageLink : public Link {
 public:
  static constexpr size_t kBodyMax = 256 * 1024;
  static constexpr size_t kPeerLineMax = 1024;  // longest answer line kept from a peer

  explicit MessageLink(LinkAddress address);
  ~MessageLink() override;
  // Makes the body's socket pair, then the kind's peer (OpenPeer).
  int Open() final;

 protected:
  // Opens the peer on Vopen's thread: 1, or a negative code (error recorded).
  virtual int OpenPeer() = 0;
  // The dialogue up to where the peer takes the message, on the event thread. False when it
  // failed (error raised with Fail) or the handle is being closed.
  virtual bool Prepare() = 0;
  // Hands the body over; false when the peer did not take it (error raised with Fail).
  virtual bool Deliver(const std::string& body) = 0;
  // Ends the peer's session after a delivery, a refusal or an abort (nothing to wait for).
  virtual void Finish(bool /*abort*/) {}

  // Peer helpers for the kinds, event thread only. The peer is a TCP client or a serial line.
  int OpenTcpPeer(const std::string& host, int port);  // starts a non-blocking connect
  int OpenSerialPeer();                                // the address's serial line, raw
  bool AwaitTcpPeer();  // the connect within the dial wait; Fail when it does not come
  // Turns the connected TCP peer into a TLS session with `host` (tls_client.h) within the reply
  // wait; from then on PeerSend and ReadPeer go through it. False when the handshake failed
  // (error raised with Fail) or the handle is being closed.
  bool StartTls(const std::string& host, bool verify);
  // Sends all bytes within the write wait (at least 1 s). False on failure (not raised).
  bool PeerSend(const std::string& bytes);
  enum class PeerRead { kData, kTimeout, kClosed, kDown };
  // Appends what the peer sent to peer_in_ (kept to its last kPeerLineMax * 4 bytes), waiting at
  // most `timeout_ms` for the first byte.
  PeerRead ReadPeer(int timeout_ms);
  // Takes one line (ended by CR, LF or CR LF) from peer_in_.
  bool TakePeerLine(std::string* line);
  void ClosePeer();
  int PeerFd() const { return peer_fd_; }
  // The reply wait of the message dialogues: the link's dial wait (WAIT:, 60 s by default), as
  // mail servers and SMS centres may take seconds to answer.
  int ReplyWaitMs() const { return DialWaitMs(); }

  std::string peer_in_;
  bool peer_is_socket_ = false;

 private:
  void Run() final;
  void HangUp(bool abort) final;
  size_t SideFds(pollfd* fds) final;
  void OnSide(const pollfd* fds, size_t n) final;
  void DrainBody();

  int body_fd_ = -1;  // the pair's far end: what Vwrite queued comes out here
  std::string body_;
  bool body_overflow_ = false;
  int peer_fd_ = -1;
  std::unique_ptr<TlsClient> tls_;
};

}  // namespace vcomm
