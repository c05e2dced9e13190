// The sign-on and acknowledgement assembly and the data readout of the emulated meter.
#include "protocols/iec1107/meter.h"

#include <algorithm>
#include <cstring>

#include "common/time/timemod.h"

namespace iec1107 {

// Received bytes collect in one buffer and move the meter between two states: a complete sign-on
// is answered with the identification, and the next six bytes either bring the readout or end the
// exchange. Answers are built in the send buffer by Send, which keeps the check character and the
// byte count, and Flush hands them to the derived class's Write in one call.
ReadoutMeter::ReadoutMeter(std::vector<std::string> lines) : lines_(std::move(lines)) {}

void ReadoutMeter::Reset() {
  fill_ = 0;
  length_ = 0;
  bcc_ = 0;
  state_ = kWaitSignOn;
  out_ = 0;
}

void ReadoutMeter::Drop(size_t n) {
  if (n == 0) return;
  std::memmove(receive_, receive_ + n, fill_ - n);
  fill_ -= n;
}

void ReadoutMeter::Received(size_t n) {
  n = std::min(n, ReceiveRoom());
  // Seven data bits: a line with parity delivers it in bit 7.
  for (size_t i = fill_; i < fill_ + n; ++i) receive_[i] &= 0x7F;
  fill_ += n;
  if (state_ == kWaitSignOn) {
    // Garbage is skipped until "/?" heads the buffer. The last byte is kept, as it may be a '/'
    // whose '?' comes with the next read.
    size_t skip = 0;
    while (fill_ - skip > 1 && !(receive_[skip] == '/' && receive_[skip + 1] == '?')) ++skip;
    Drop(skip);
    static constexpr uint8_t kEnd[] = {'!', '\r', '\n'};
    if (fill_ >= 5 && std::search(receive_, receive_ + fill_, kEnd, kEnd + 3) != receive_ + fill_) {
      fill_ = 0;
      Send(kIdentification);
      Send("\r\n");
      Flush();
      state_ = kIdentified;
    } else if (fill_ == kReceiveSize) {
      // "/?" and no end in a whole buffer: no reading side sends that; start again.
      fill_ = 0;
      Overflow();
    }
    return;
  }
  // ACK, V, Z, Y, CR and LF make six bytes; with fewer, buffer and state wait for the next read.
  if (fill_ < 6) return;
  if (receive_[0] == kAck && receive_[4] == '\r' && receive_[5] == '\n') SendBill();
  fill_ = 0;
  state_ = kWaitSignOn;
}

bool ReadoutMeter::Send(uint8_t byte) {
  if (length_ >= kSendSize) return false;
  send_[length_++] = byte;
  bcc_ ^= byte;
  out_.fetch_add(1);
  return true;
}

bool ReadoutMeter::Send(const void* bytes, size_t n) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    if (!Send(b[i])) return false;
  }
  return true;
}

bool ReadoutMeter::Send(const char* text) { return Send(text, std::strlen(text)); }

void ReadoutMeter::SendBill() {
  Send(kStx);
  // STX is outside the check character, so the XOR starts afresh after it.
  bcc_ = 0;
  for (const std::string& line : lines_) {
    Send(line.data(), line.size());
    Send(static_cast<uint8_t>('\n'));
  }
  char text[vcommon::kFormatTimeSize];
  time_t now = Now();
  vcommon::FormatTime(text, "0.9.1(%H:%M:%S)", now);
  Send(text);
  Send(static_cast<uint8_t>('\n'));
  vcommon::FormatTime(text, "0.9.2(%y-%m-%d)", now);
  Send(text);
  Send(static_cast<uint8_t>('\n'));
  Send("!\r\n");
  Send(kEtx);
  // The value is copied as the argument before Send XORs it in, so the byte sent covers everything
  // up to and including ETX.
  Send(bcc_);
  Flush();
}

void ReadoutMeter::Flush() {
  if (length_ > 0) Write(send_, length_);
  length_ = 0;
}

}  // namespace iec1107
