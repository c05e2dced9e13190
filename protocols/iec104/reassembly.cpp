// The receive buffer's parse rules.
#include "protocols/iec104/reassembly.h"

#include <cstring>

namespace iec104 {

// Holds unread bytes between begin_ and end_, filled through Tail and Added or through Append, and
// drained by repeated calls to Next. Tail first moves the unread bytes to the front, so a pointer
// from an earlier call must not be reused.
uint8_t* Reassembly::Tail(int* room) {
  if (begin_ > 0) {
    std::memmove(buf_, buf_ + begin_, static_cast<size_t>(end_ - begin_));
    end_ -= begin_;
    begin_ = 0;
  }
  *room = kCapacity - end_;
  return buf_ + end_;
}

void Reassembly::Added(int n) {
  if (n > 0) end_ += n < kCapacity - end_ ? n : kCapacity - end_;
}

int Reassembly::Append(const uint8_t* data, int n) {
  int room = 0;
  uint8_t* tail = Tail(&room);
  if (n > room) n = room;
  if (n <= 0) return 0;
  std::memcpy(tail, data, static_cast<size_t>(n));
  end_ += n;
  return n;
}

int Reassembly::Next(uint8_t* out) {
  for (;;) {
    const void* start = std::memchr(buf_ + begin_, kStartByte, static_cast<size_t>(end_ - begin_));
    if (start == nullptr) {
      Clear();
      return 0;
    }
    begin_ = static_cast<int>(static_cast<const uint8_t*>(start) - buf_);
    int held = end_ - begin_;
    if (held < 2) return 0;
    const uint8_t* p = buf_ + begin_;
    int length = p[1];
    if (length > kMaxLength) {
      // Only the start and length bytes are dropped; the search then resumes at the next 0x68.
      begin_ += 2;
      if (begin_ == end_) Clear();
      bad_length_ = length;
      return kBadLength;
    }
    if (length < 4) {
      // With L = 2 the frame claims four bytes, so nothing is consumed until all four are held.
      if (held < length + 2) return 0;
      begin_ += length + 2;
      if (begin_ == end_) Clear();
      bad_length_ = length;
      return kBadLength;
    }
    if (held < kHeader) return 0;
    int size = KindOf(p[2]) == Kind::kI ? length + 2 : kHeader;
    if (held < size) return 0;
    std::memcpy(out, p, static_cast<size_t>(size));
    begin_ += size;
    if (begin_ == end_) Clear();
    return size;
  }
}

}  // namespace iec104
