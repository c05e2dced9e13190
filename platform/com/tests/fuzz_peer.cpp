// The peer of the local-server fuzz targets (see fuzz_peer.h).
#include "platform/com/tests/fuzz_peer.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/com/local_server.h"
#include "platform/com/wire.h"

namespace vauto::fuzzpeer {
namespace {

using Clock = std::chrono::steady_clock;
// The longest wait before a silent side counts as hung. ReadUntil starts it anew whenever bytes
// arrive; Finish measures it once from a fixed point.
constexpr auto kSilence = std::chrono::seconds(60);

// Lowest byte first: 01 02 00 00 gives 513. The casts come before the shifts because a byte of
// 0x80 or more, shifted by 24 as an int, would not fit.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A client's hello on a socket pair of its own: the answer must say what AnswerHello decided.
void Hello(const Record& record, const CLSID& clsid) {
  int fds[2];
  SocketPair(fds);
  Peer client(fds[1]);
  // Sent before AnswerHello runs, since both ends live on this thread and the answering side would
  // otherwise wait for bytes that nobody could send.
  client.Send(record.data, record.size);
  const bool ours = remote::AnswerHello(fds[0], clsid);
  ::close(fds[0]);
  std::vector<uint8_t> answer;
  client.ReadUntil([&](const std::vector<uint8_t>& frame) {
    answer = frame;
    return true;
  });
  // A granted hello must be answered with exactly S_OK. A refused one may get another answer or
  // none, but never S_OK.
  if (ours && (answer.size() != 4 || Le32(answer.data()) != static_cast<uint32_t>(S_OK))) __builtin_trap();
  if (!ours && answer.size() == 4 && Le32(answer.data()) == static_cast<uint32_t>(S_OK)) __builtin_trap();
}

}  // namespace

// Splits the input into records of a kind byte, a two-byte length with the low byte first, and the
// body. The bytes 01 02 00 AA BB give kind 1 with the body AA BB. A length beyond the input is cut
// to what is left, and an incomplete header gives an empty body. Bodies point into the input,
// which must outlive them.
std::vector<Record> Records(const uint8_t* data, size_t size) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < size) {
    Record r{data[at], nullptr, 0};
    size_t length = at + 2 < size ? (data[at + 1] | data[at + 2] << 8) : 0;
    at = at + 3 < size ? at + 3 : size;
    r.data = data + at;
    r.size = length < size - at ? length : size - at;
    at += r.size;
    records.push_back(r);
  }
  return records;
}

void SocketPair(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
}

Peer::~Peer() { ::close(fd_); }

bool Peer::SendRaw(const uint8_t* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the signal would end the
    // whole process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Peer::Send(const uint8_t* data, size_t size) {
  const uint8_t head[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  return SendRaw(head, 4) && SendRaw(data, size);
}

// Frames are removed before seen looks at them, so those it rejects are gone, while bytes after
// the accepted one stay in in_ for the next call.
bool Peer::ReadUntil(const std::function<bool(const std::vector<uint8_t>&)>& seen,
                     const std::function<bool()>& give_up) {
  auto heard = Clock::now();
  for (;;) {
    while (in_.size() >= 4) {
      const uint32_t n = Le32(in_.data());
      // What the other side writes is its own framing: a frame it should never have sent.
      if (n == 0 || n > kMaxMessage) __builtin_trap();
      if (in_.size() < 4 + static_cast<size_t>(n)) break;
      std::vector<uint8_t> frame(in_.begin() + 4, in_.begin() + 4 + n);
      in_.erase(in_.begin(), in_.begin() + 4 + n);
      if (seen(frame)) return true;
    }
    // Checked after the buffered frames, so that replies which arrived just before the end are
    // still seen.
    if (ended_) return false;
    struct pollfd p {fd_, POLLIN, 0};
    // The short wait of one millisecond keeps give_up being asked while nothing arrives.
    int r = ::poll(&p, 1, 1);
    if (r < 0 && errno != EINTR) __builtin_trap();
    if (r <= 0) {
      if (give_up && give_up()) return false;
      if (Clock::now() - heard > kSilence) __builtin_trap();
      continue;
    }
    uint8_t buffer[65536];
    ssize_t k = ::read(fd_, buffer, sizeof buffer);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      ended_ = true;
      continue;
    }
    in_.insert(in_.end(), buffer, buffer + k);
    heard = Clock::now();
  }
}

// Sends a request with a reserved call number and waits for its reply, dropping other frames on
// the way. False means the connection ended first.
bool Peer::Sync() {
  wire::Writer w;
  w.U8(remote::kRequest);
  w.U32(kSyncCall);
  w.U32(0);
  w.U8(remote::kGetIds);
  w.Text("");
  if (!Send(w.Bytes().data(), w.Bytes().size())) return false;
  return ReadUntil([](const std::vector<uint8_t>& frame) {
    return frame.size() >= 5 && frame[0] == remote::kReply && Le32(frame.data() + 1) == kSyncCall;
  });
}

// Closes the writing direction alone: the other side sees the end, and its last replies can still
// be read.
void Peer::EndWriting() { ::shutdown(fd_, SHUT_WR); }

void Finish(std::shared_ptr<remote::Connection>* connection, Peer* peer) {
  // Nothing is accepted, so this drains the connection until the other side closes it.
  peer->ReadUntil([](const std::vector<uint8_t>&) { return false; });
  const auto deadline = Clock::now() + kSilence;
  // Waits until the caller's pointer is the last one, so that no other holder of the connection is
  // left when the next input starts.
  while (connection->use_count() > 1) {
    if (Clock::now() > deadline) __builtin_trap();
    ::usleep(100);
  }
  connection->reset();
}

void ServeRecords(const std::vector<Record>& records, IClassFactory* factory, const CLSID& clsid) {
  int fds[2];
  SocketPair(fds);
  auto connection = remote::Connection::Start(fds[0], remote::Connection::Side::kServer, factory, "fuzz");
  Peer peer(fds[1]);
  for (const Record& r : records) {
    if (peer.Ended()) break;
    const int kind = r.kind % 4;
    if (kind == 0) {
      Hello(r, clsid);
    } else if (kind == 1) {
      if (!peer.Send(r.data, r.size) || !peer.Sync()) break;
    } else if (kind == 2) {
      peer.SendRaw(r.data, r.size);
      // Raw bytes may leave a frame half sent, and anything after them would be read as its
      // remainder.
      break;
    } else {
      // No Sync here, so the next record can arrive while this one is still being handled.
      if (!peer.Send(r.data, r.size)) break;
    }
  }
  peer.EndWriting();
  Finish(&connection, &peer);
}

}  // namespace vauto::fuzzpeer
