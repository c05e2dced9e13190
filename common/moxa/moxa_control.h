// The Moxa control channel: the second connection of a serial-port device server emulation in
// Real COM mode, on which the remote COM-port driver sets the serial line (speed, frame, DTR,
// RTS) and asks for line states. Packets are: command byte, data length n, n data bytes.
//
// This module holds the protocol itself, apart from sockets and logs: the control link feeds it
// the bytes it receives, and it answers each complete packet and hands the line settings it
// carries ("COM.FRAME", "COM.SPEED", "COM.DTR", "COM.RTS") to the owner of the data link. The
// host's socket link (host/vconn) and the communications library's MOXSIM link both use it, so
// it needs nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vcommon {

// The line speed of a rate index 0..18 (300 ... 921600, 150, 134, 110, 75, 50); any larger value
// is a rate given directly and stays that rate; 9600 otherwise.
int MoxaRateVal(uint32_t index);

// The frame text ("8N1") of a line control byte: data bits '5' + (byte & 3), parity by
// (byte & 0x18): 'N', 'E', 'O', '?', stop bits '2' when bit 0x04 is set. `out` holds 4 bytes.
char* MoxaFrame(unsigned char lcr, char* out);

struct MoxaControl {
  static constexpr size_t kBufferSize = 512;
  unsigned char buffer[kBufferSize] = {};
  size_t count = 0;
  int dtr = 0, rts = 0;  // the line states last set by the driver

  using SetParameter = std::function<void(const char* name, const char* value)>;
  using Reply = std::function<void(const unsigned char* bytes, size_t n)>;
  // Receives the texts worth a log line (an unsupported command, a packet that failed).
  using Note = std::function<void(const char* text)>;

  // Room left in the buffer for received bytes.
  size_t Room() const { return kBufferSize - count; }
  // Takes received bytes (at most Room()) and handles every complete packet in order: the line
  // settings go to `set` (when given: only while the data link is known), the answer to `reply`,
  // log texts to `note` (when given). Returns the number of packets handled.
  int Receive(const unsigned char* bytes, size_t n, const SetParameter& set, const Reply& reply,
              const Note& note = nullptr);
};

}  // namespace vcommon
