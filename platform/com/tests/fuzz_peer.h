// What the fuzz targets of local-server connections share: the input as a list of records, the
// peer's end of a socket pair (whole frames, the wait until the other side has handled what came
// before), and a server side run over the records with the class factory of the target.
//
// An input is a list of records, each u8 kind, u16 length (little-endian) and that many bytes;
// a record cut short by the input's end takes what is left. Kinds on the server side (kind % 4):
//   0  a client's hello, answered on a socket pair of its own
//   1  a message to the server, then a wait until the server has handled it
//   2  raw bytes (a frame head of any length among them), then the end of the input
//   3  a message to the server without the wait
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/com/remote.h"

namespace vauto::fuzzpeer {

struct Record {
  uint8_t kind;
  const uint8_t* data;
  size_t size;
};
std::vector<Record> Records(const uint8_t* data, size_t size);

// The call number of the waits: a request to object 0, which no side serves, comes back at once.
inline constexpr uint32_t kSyncCall = 0xFFFFFFFF;

class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int Fd() const { return fd_; }
  // One frame holding the bytes; false once the other side has gone.
  bool Send(const uint8_t* data, size_t size);
  bool SendRaw(const uint8_t* data, size_t size);
  // Reads frames, handing each to `seen`, until it returns true (true then) or the connection
  // ends (false); `give_up`, asked whenever nothing came for a moment, ends the wait too (false).
  // Traps when the other side says nothing for a minute.
  bool ReadUntil(const std::function<bool(const std::vector<uint8_t>&)>& seen,
                 const std::function<bool()>& give_up = nullptr);
  // Sends the wait's request and reads until its reply: what was sent before has been handled.
  bool Sync();
  // No more bytes from this side.
  void EndWriting();
  bool Ended() const { return ended_; }

 private:
  int fd_;
  bool ended_ = false;
  std::vector<uint8_t> in_;  // bytes read and not yet handed on
};

// Waits until the other side has ended the connection (the peer's socket sees its end), reading
// and dropping what `peer` receives meanwhile, and until the caller's is the last reference of
// `connection` (its threads have let go of it), then lets it go: its threads are joined. Traps
// when either takes a minute.
void Finish(std::shared_ptr<remote::Connection>* connection, Peer* peer);

// A connected socket pair (close-on-exec); traps when none can be made.
void SocketPair(int fds[2]);

// The server side of a connection serving `factory` for `clsid`, driven by the records.
void ServeRecords(const std::vector<Record>& records, IClassFactory* factory, const CLSID& clsid);

}  // namespace vauto::fuzzpeer
