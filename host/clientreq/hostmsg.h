// Frames of the client-request protocol (`hostmsg`), little-endian:
//   0  'U' (0x55)
//   1  sequence byte: bits 7..5 a sequence number, bit 3 set in every frame the server sends
//   2  code (16 bits): a request code, or it plus 0x8000 in the reply; 0x4000 marks an LZO payload
//   4  payload length L (32 bits, as sent)
//   8  payload
//   8+L  CRC-16/XMODEM (polynomial 0x1021, initial 0) of the 8 + L bytes before it
// A compressed payload is one byte (the uncompressed length >> 10, plus 1: the room needed in
// KiB) followed by an LZO1X-1 stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vhost {

inline constexpr uint8_t kFrameStart = 0x55;
inline constexpr uint16_t kCompressedBit = 0x4000;
inline constexpr uint16_t kReplyBit = 0x8000;
inline constexpr size_t kFrameHeader = 8;
// The largest payload whose room byte still fits: (n >> 10) + 1 <= 255.
inline constexpr size_t kMaxCompressible = 260095;
// The longest payload a parser takes unless told otherwise.
inline constexpr size_t kDefaultMaxPayload = 16u << 20;

// One step of the CRC-16: the CRC word after `byte`.
uint16_t CalcCRC(uint16_t crc, uint8_t byte);
uint16_t Crc16(const uint8_t* bytes, size_t n);

// Builds a frame: compresses payloads of 65 .. 260,095 bytes when that saves more than 10 bytes.
// `sequence` is the whole sequence byte to send.
std::vector<uint8_t> BuildFrame(uint16_t code, uint8_t sequence, const uint8_t* payload, size_t n);

// A request as the parser hands it on: its header (code without 0x4000, length = the payload's
// length after decompression) and its payload.
struct HostRequest {
  uint8_t sequence = 0;
  uint16_t code = 0;
  std::vector<uint8_t> payload;
};

// Reassembles frames from the bytes of a connection.
class FrameParser {
 public:
  enum State { kWaitStart = 0, kHeader = 2, kPayload = 3, kChecksum = 4 };
  enum class Drop { kChecksum, kDecompress, kTooLong };

  explicit FrameParser(size_t max_payload = kDefaultMaxPayload) : max_payload_(max_payload) {}

  // Feeds the bytes of one read. Complete requests go to `out`; dropped frames are told to
  // `dropped`. Returns false when the connection must be closed (a frame longer than the maximum).
  bool Feed(const uint8_t* bytes, size_t n, const std::function<void(HostRequest&&)>& out,
            const std::function<void(Drop)>& dropped = nullptr);
  State state() const { return state_; }
  // Bytes of the frame being assembled.
  size_t Pending() const { return frame_.size(); }

 private:
  size_t max_payload_;
  State state_ = kWaitStart;
  std::vector<uint8_t> frame_;
  size_t need_ = 0;  // bytes the current frame has in all
};

}  // namespace vhost
