// The answer side of the AIN meter protocol apart from the port: the send buffer in which an
// answer is built, the rest of a long class answer that waits for continue-read requests, and
// the packetiser that cuts class answers into packets of at most 64 data bytes:
//   02 05 status seq L data CRC CRC   L = 0x40 when more packets follow, else 0x80 + count
// Other answers go out as built, with STX and the CRC.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vain {

class AinSender {
 public:
  static constexpr int kBufferSize = 46260;
  static constexpr int kPacketData = 64;
  static constexpr int kHeader = 5;  // 02 05 status seq L

  using Writer = std::function<int(const uint8_t* frame, int length)>;

  // Appends bytes to the answer: the number appended, 0 when they do not fit (the answer then
  // stays as it was and Overflowed() is set until the buffer is emptied).
  int Send(const void* bytes, int n);
  int Send(uint8_t byte) { return Send(&byte, 1); }
  int Send0(int n);
  // Empties the answer and drops the rest of the last one.
  void Clear();
  int Length() const { return length_; }
  uint8_t* Data() { return buffer_; }
  bool Overflowed() const { return overflowed_; }
  // Whether the rest of a class answer waits for a continue-read request.
  bool Pending() const { return length_ > 0; }

  // Keeps `len` bytes of the class data (after the 5 header bytes) starting `ofs` bytes into
  // it, both held within the data that was built.
  void Keep(int len, int ofs);

  // Finishes the first packet of the answer and hands it to `write`: STX, for a class answer
  // the seq byte and L, the CRC. What does not fit the packet stays for the next Say. Without
  // anything left it sends an empty last class packet (02 05 00 seq 80). Returns what `write`
  // returned; `trace` gets ">>> " and the first 80 bytes of the frame.
  int Say(uint8_t seq, const Writer& write, std::string* trace);

 private:
  uint8_t buffer_[kBufferSize + 2] = {};  // room for the CRC of a full answer
  int length_ = 0;
  bool overflowed_ = false;
};

}  // namespace vain
