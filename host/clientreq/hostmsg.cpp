// CRC-16, LZO compression and frame reassembly of the client-request protocol.
#include "host/clientreq/hostmsg.h"

#include <lzo/lzo1x.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/os/byte_order.h"

namespace vhost {

namespace {

using vos::Get16;
using vos::Get32;
using vos::Put16;
using vos::Put32;

// Turns payloads into checksummed frames and a byte stream back into requests. BuildFrame
// compresses where it pays, fills in the header and closes with the CRC; FrameParser::Feed
// collects header, payload and checksum over as many reads as it takes, verifies the CRC and only
// then decompresses. A parser carries its state from one read to the next, so each connection
// needs its own, fed in order of arrival. LZO is initialised once per process, before its first
// use on either side.
bool LzoReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = lzo_init() == LZO_E_OK; });
  return ok;
}

constexpr uint16_t CrcStep(uint16_t crc, uint8_t byte) {
  crc ^= static_cast<uint16_t>(byte << 8);
  for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>(crc << 1 ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  return crc;
}

// CalcCRC of every byte from a CRC word of 0: a whole byte per step, by table.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
  std::array<uint16_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = CrcStep(0, static_cast<uint8_t>(b));
  return t;
}();

}  // namespace

uint16_t CalcCRC(uint16_t crc, uint8_t byte) { return CrcStep(crc, byte); }

uint16_t Crc16(const uint8_t* bytes, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    // The top CRC byte and the data byte pick the table entry, which stands for eight CrcStep
    // rounds. From 0, the byte 0x01 picks entry 1 and gives 0x1021.
    crc = static_cast<uint16_t>(crc << 8 ^ kCrcTable[(crc >> 8 ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

std::vector<uint8_t> BuildFrame(uint16_t code, uint8_t sequence, const uint8_t* payload, size_t n) {
  std::vector<uint8_t> frame;
  size_t length = n;
  if (n > 64 && n <= kMaxCompressible && LzoReady()) {
    // Room for LZO's worst case (n + n/16 + 64 + 3) behind the header and the room byte.
    frame.resize(kFrameHeader + 1 + n + n / 16 + 64 + 3 + 2);
    // LZO's dictionary: 64 KiB that each thread keeps rather than makes (and zeroes) per frame.
    thread_local std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint packed = 0;
    if (lzo1x_1_compress(payload, n, frame.data() + kFrameHeader + 1, &packed, work.data()) == LZO_E_OK &&
        packed + 10 < n) {
      // The receiver makes its buffer from this byte: 2000 bytes give (2000 >> 10) + 1 = 2, so
      // 2048 bytes, which is always enough because the shift rounds down and the 1 is added.
      frame[kFrameHeader] = static_cast<uint8_t>((n >> 10) + 1);
      length = packed + 1;
      code |= kCompressedBit;
    }
  }
  if ((code & kCompressedBit) == 0) {
    frame.resize(kFrameHeader + n + 2);
    if (n > 0) std::memcpy(frame.data() + kFrameHeader, payload, n);
  }
  // Cuts the worst-case buffer down to the real length. The CRC has to come last, as it covers the
  // header fields written below.
  frame.resize(kFrameHeader + length + 2);
  frame[0] = kFrameStart;
  frame[1] = sequence;
  Put16(frame.data() + 2, code);
  Put32(frame.data() + 4, static_cast<uint32_t>(length));
  Put16(frame.data() + kFrameHeader + length, Crc16(frame.data(), kFrameHeader + length));
  return frame;
}

bool FrameParser::Feed(const uint8_t* bytes, size_t n, const std::function<void(HostRequest&&)>& out,
                       const std::function<void(Drop)>& dropped) {
  size_t i = 0;
  while (i < n) {
    if (state_ == kWaitStart) {
      if (bytes[i] != kFrameStart) return true;  // the rest of this read goes with it
      frame_.clear();
      state_ = kHeader;
      need_ = kFrameHeader;
    }
    size_t take = std::min(n - i, need_ - frame_.size());
    frame_.insert(frame_.end(), bytes + i, bytes + i + take);
    i += take;
    if (frame_.size() < need_) {
      // At most two missing bytes means that only the checksum is open: with 5 payload bytes need_
      // is 15, so the state changes at 13.
      if (state_ != kHeader) state_ = need_ - frame_.size() <= 2 ? kChecksum : kPayload;
      continue;
    }
    if (state_ == kHeader) {
      uint32_t length = Get32(frame_.data() + 4);
      // Checked before need_ is set, so an announced length cannot make the parser collect more
      // than its maximum.
      if (length > max_payload_) {
        if (dropped) dropped(Drop::kTooLong);
        state_ = kWaitStart;
        frame_.clear();
        return false;
      }
      need_ = kFrameHeader + length + 2;
      state_ = length > 0 ? kPayload : kChecksum;
      continue;
    }
    // The frame is complete.
    state_ = kWaitStart;
    size_t length = need_ - kFrameHeader - 2;
    if (Crc16(frame_.data(), kFrameHeader + length) != Get16(frame_.data() + kFrameHeader + length)) {
      if (dropped) dropped(Drop::kChecksum);
      continue;
    }
    HostRequest req;
    req.sequence = frame_[1];
    req.code = Get16(frame_.data() + 2);
    const uint8_t* payload = frame_.data() + kFrameHeader;
    if (req.code & kCompressedBit) {
      req.code &= static_cast<uint16_t>(~kCompressedBit);
      // The room byte limits the output to 255 KiB whatever the stream holds;
      // lzo1x_decompress_safe fails rather than write past it, and `got` then shrinks the payload
      // to its real size.
      lzo_uint room = length > 0 ? static_cast<lzo_uint>(payload[0]) * 1024 : 0;
      req.payload.resize(room);
      lzo_uint got = room;
      if (length < 2 || !LzoReady() ||
          lzo1x_decompress_safe(payload + 1, length - 1, req.payload.data(), &got, nullptr) != LZO_E_OK) {
        if (dropped) dropped(Drop::kDecompress);
        continue;
      }
      req.payload.resize(got);
    } else {
      req.payload.assign(payload, payload + length);
    }
    out(std::move(req));
  }
  return true;
}

}  // namespace vhost
