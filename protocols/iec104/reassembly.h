// The receive buffer of one connection: bytes read from the link are appended, and whole APDUs
// are taken out in the order they came. An APDU split across reads waits here for its rest, and
// whatever follows it stays for the next frame.
//
// Parse rules: bytes before a start byte 0x68 are skipped; a frame whose length L is below 4
// (no room for its control octets) is dropped as the L + 2 bytes it claims, so that a frame
// right behind it is still read; a length above 253 is reported as soon as it is seen (no APDU
// is that long, and the bytes behind it cannot be trusted); an I-frame is taken once all L + 2 bytes are here; an S- or
// U-frame is taken as its six header bytes, and any bytes that its L claims beyond them are
// skipped by the next search for a start byte.
#pragma once

#include <cstdint>

#include "protocols/iec104/frame.h"

namespace iec104 {

class Reassembly {
 public:
  static constexpr int kCapacity = 4096;

  // Where up to *room more bytes may be written (after Added, they are part of the input).
  uint8_t* Tail(int* room);
  void Added(int n);
  // Appends up to `n` bytes (what fits): the count taken.
  int Append(const uint8_t* data, int n);
  // Copies the next whole APDU into `out` (kFrameBuffer bytes) and returns its size; 0 when no
  // whole APDU is held yet; kBadLength when a frame with L below 4 was dropped or a length above
  // 253 was read (its L is then BadLength()).
  static constexpr int kBadLength = -1;
  int Next(uint8_t* out);
  int BadLength() const { return bad_length_; }
  void Clear() { begin_ = end_ = 0; }
  int Held() const { return end_ - begin_; }

 private:
  uint8_t buf_[kCapacity];
  int begin_ = 0;
  int end_ = 0;
  int bad_length_ = 0;
};

}  // namespace iec104
