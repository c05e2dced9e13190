// The send buffer and the packetiser of the AIN meter protocol.
#include "protocols/ain/ain_packets.h"

#include <cstdio>
#include <cstring>

#include "protocols/ain/ain_frame.h"

namespace vain {

// Builds one answer in buffer_ and sends it in packets. Send and Send0 append, Keep cuts the class
// data to the requested part, and Say finishes and writes one packet per call. What Say leaves
// stays in the same buffer, so Clear must come before a new answer is built, or it would be
// appended to the old rest.
int AinSender::Send(const void* bytes, int n) {
  if (n <= 0) return 0;
  if (length_ + n > kBufferSize) {
    overflowed_ = true;
    return 0;
  }
  std::memcpy(buffer_ + length_, bytes, static_cast<size_t>(n));
  length_ += n;
  return n;
}

int AinSender::Send0(int n) {
  if (n <= 0) return 0;
  if (length_ + n > kBufferSize) {
    overflowed_ = true;
    return 0;
  }
  std::memset(buffer_ + length_, 0, static_cast<size_t>(n));
  length_ += n;
  return n;
}

void AinSender::Clear() {
  length_ = 0;
  overflowed_ = false;
}

void AinSender::Keep(int len, int ofs) {
  int data = length_ - kHeader;
  if (data <= 0) return;
  if (ofs < 0) ofs = 0;
  // ofs is clamped before len because the limit of len depends on it: with 40 data bytes, ofs 30
  // and len 20 keep 10.
  if (ofs > data) ofs = data;
  if (len < 0) len = 0;
  if (len > data - ofs) len = data - ofs;
  std::memmove(buffer_ + kHeader, buffer_ + kHeader + ofs, static_cast<size_t>(len));
  length_ = kHeader + len;
}

namespace {

void Trace(const uint8_t* frame, int n, std::string* trace) {
  if (trace == nullptr) return;
  *trace = ">>> ";
  char hex[4];
  for (int i = 0; i < n && i < 80; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", frame[i]);
    *trace += hex;
  }
  if (n > 80) *trace += "...";
}

// Writes the CRC behind the n bytes, so `frame` needs room for n + 2.
int Finish(uint8_t* frame, int n, const AinSender::Writer& write, std::string* trace) {
  frame[0] = 0x02;
  uint16_t crc = CRC(frame, static_cast<size_t>(n));
  frame[n] = static_cast<uint8_t>(crc >> 8);
  frame[n + 1] = static_cast<uint8_t>(crc);
  int result = write(frame, n + 2);
  Trace(frame, n + 2, trace);
  return result;
}

}  // namespace

int AinSender::Say(uint8_t seq, const Writer& write, std::string* trace) {
  if (length_ == 0) {
    // Nothing left of the last answer: an empty last packet, never old bytes.
    uint8_t empty[kHeader + 2] = {0x02, 0x05, 0x00, seq, 0x80};
    return Finish(empty, kHeader, write, trace);
  }
  if (length_ >= 2 && buffer_[1] == 0x05) {
    // A refusal is four bytes long: it gets the seq byte but has no L to fill in.
    if (length_ >= 4) buffer_[3] = seq;
    int data = length_ - kHeader;
    if (data > kPacketData) {
      uint8_t packet[kHeader + kPacketData + 2];
      buffer_[4] = 0x40;
      std::memcpy(packet, buffer_, sizeof packet - 2);
      int result = Finish(packet, kHeader + kPacketData, write, trace);
      // The rest waits after the header (its first four bytes kept) for a continue request.
      std::memmove(buffer_ + kHeader, buffer_ + kHeader + kPacketData, static_cast<size_t>(data - kPacketData));
      // A 366-byte class answer thus leaves in five packets of 64 and a last one of 46, whose L is
      // 0x80 + 46 = 0xAE.
      length_ -= kPacketData;
      return result;
    }
    if (data >= 0) buffer_[4] = static_cast<uint8_t>(0x80 + data);
  }
  int result = Finish(buffer_, length_, write, trace);
  length_ = 0;
  overflowed_ = false;
  return result;
}

}  // namespace vain
