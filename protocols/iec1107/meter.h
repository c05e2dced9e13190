// The meter side of an IEC 62056-21 mode C data readout, without the port: the receive buffer
// that assembles the sign-on and the acknowledgement, the protocol state, and the send buffer
// with its running block check character. The connection class (t1107.h) hands it the bytes the
// port delivers and writes what it sends; tests and the fuzz target drive it directly.
//
// Exchange: "/?" [address] "!" CR LF is answered by the identification "/LGZ5\2_123456" CR LF
// (a literal backslash: the enhanced identification; the line ends as IEC 62056-21 has every
// message line end, so that any reader of the standard takes it); then ACK V Z Y CR LF by the readout
// STX <lines, each ended by LF> "0.9.1(hh:mm:ss)" LF "0.9.2(YY-MM-DD)" LF "!" CR LF ETX BCC.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace iec1107 {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr const char* kIdentification = "/LGZ5\\2_123456";

// Protocol states.
inline constexpr int kWaitSignOn = 1;
inline constexpr int kIdentified = 2;

inline constexpr size_t kReceiveSize = 512;
inline constexpr size_t kSendSize = 8192;

class ReadoutMeter {
 public:
  // `lines`: the readout lines (ParseReadout), sent as they are.
  explicit ReadoutMeter(std::vector<std::string> lines);
  virtual ~ReadoutMeter() = default;

  // A new connection: both buffers empty, waiting for a sign-on.
  void Reset();

  // Where the next received bytes go and how many fit (never 0: a full buffer without a sign-on
  // has been emptied).
  uint8_t* ReceiveTail() { return receive_ + fill_; }
  size_t ReceiveRoom() const { return kReceiveSize - fill_; }
  // `n` bytes (at most ReceiveRoom) were put at ReceiveTail: drops bit 7 of every byte, then
  // answers a complete sign-on or acknowledgement through Write.
  void Received(size_t n);

  // Append to the send buffer, XOR each byte into the BCC and count it out. Bytes beyond the
  // buffer are refused (the readout lines are checked to fit): false then.
  bool Send(uint8_t byte);
  bool Send(const void* bytes, size_t n);
  bool Send(const char* text);
  // Builds the data readout in the send buffer and writes it.
  void SendBill();

  int state() const { return state_; }
  size_t fill() const { return fill_; }
  // Bytes put into the send buffer since the last Reset.
  uint32_t out() const { return out_.load(); }

 protected:
  // Writes the send buffer to the line.
  virtual void Write(const uint8_t* bytes, size_t n) = 0;
  // The meter's clock (local time of this mark is sent).
  virtual time_t Now() { return std::time(nullptr); }
  // Hears of a sign-on cleared because the buffer filled without its end.
  virtual void Overflow() {}

 private:
  void Flush();
  void Drop(size_t n);

  std::vector<std::string> lines_;
  uint8_t receive_[kReceiveSize] = {};
  size_t fill_ = 0;
  int state_ = kWaitSignOn;
  uint8_t send_[kSendSize] = {};
  size_t length_ = 0;
  uint8_t bcc_ = 0;
  std::atomic<uint32_t> out_{0};
};

}  // namespace iec1107
