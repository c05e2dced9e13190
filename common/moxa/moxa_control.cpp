// Moxa control channel commands and their fixed answers.
#include "common/moxa/moxa_control.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/os/byte_order.h"

namespace vcommon {

namespace {

// Indexed by the rate code of a packet: 6 gives 9600. From index 14 on the slow rates follow, so
// the table is not sorted.
constexpr int kMoxaRateList[19] = {300,    600,    1200,   2400,  4800, 4800, 9600,
                                   19200,  38400,  57600,  115200, 230400, 460800, 921600,
                                   150,    134,    110,    75,    50};

// Handles one packet; returns the answer's length in `answer`.
size_t HandlePacket(MoxaControl* c, unsigned char cmd, const unsigned char* data, size_t n,
                    const MoxaControl::SetParameter& set, const MoxaControl::Note& note,
                    unsigned char* answer) {
  auto param = [&](const char* name, const std::string& value) {
    if (set) set(name, value.c_str());
  };
  // A missing data byte reads as 0, so a command without data is still answered: 0x10 would then
  // set 300 baud and frame 5N1.
  auto byte_at = [&](size_t i) -> unsigned char { return i < n ? data[i] : 0; };
  auto frame = [&](unsigned char lcr) {
    char text[4];
    return std::string(MoxaFrame(lcr, text));
  };
  auto onoff = [](unsigned char b) { return std::string(b != 0 ? "ON" : "OFF"); };
  // The default answer is the command followed by "OK", 3 bytes. Commands with a fixed answer
  // overwrite it; the longest has 5 bytes and fits the caller's 8.
  answer[0] = cmd;
  answer[1] = 'O';
  answer[2] = 'K';
  switch (cmd) {
    case 0x10:
      param("COM.FRAME", frame(byte_at(1)));
      param("COM.SPEED", std::to_string(MoxaRateVal(byte_at(0))));
      return 3;
    case 0x11: case 0x14: case 0x18: case 0x30: case 0x32:
      return 3;
    case 0x12:
      c->dtr = byte_at(0);
      c->rts = byte_at(1);
      param("COM.DTR", onoff(byte_at(0)));
      param("COM.RTS", onoff(byte_at(1)));
      return 3;
    case 0x13: {
      const unsigned char a[] = {0x13, 3, 1, 1, 0};
      std::memcpy(answer, a, sizeof a);
      return sizeof a;
    }
    case 0x17: {
      // Here the rate is four bytes wide, so it can be a table index or the rate itself, such as
      // 115200.
      const unsigned char rate[4] = {byte_at(0), byte_at(1), byte_at(2), byte_at(3)};
      uint32_t v = vos::Get32(rate);
      param("COM.SPEED", std::to_string(MoxaRateVal(v)));
      return 3;
    }
    case 0x2C: {
      param("COM.FRAME", frame(byte_at(1)));
      param("COM.DTR", onoff(byte_at(2)));
      param("COM.RTS", onoff(byte_at(3)));
      param("COM.SPEED", std::to_string(MoxaRateVal(byte_at(0))));
      const unsigned char a[] = {0x2C, 3, 1, 1, 1};
      std::memcpy(answer, a, sizeof a);
      return sizeof a;
    }
    case 0x2F: {
      const unsigned char a[] = {0x2F, 2, 0, 0};
      std::memcpy(answer, a, sizeof a);
      return sizeof a;
    }
    // An unknown command is noted but still gets the "OK" answer.
    default:
      if (note) {
        char text[40];
        std::snprintf(text, sizeof text, "Unsupported ASPP_CMD_xxx=0x%02X", cmd);
        note(text);
      }
      return 3;
  }
}

}  // namespace

int MoxaRateVal(uint32_t index) {
  if (index < 19) return kMoxaRateList[index];
  if (index <= 0x7FFFFFFF) return static_cast<int>(index);  // a rate given as itself
  // Values that do not fit a positive int fall back to 9600.
  return 9600;
}

// `out` needs room for 4 characters. Bits 0 and 1 give the data bits, bit 2 the stop bits, bits 3
// and 4 the parity: 0x03 gives "8N1" and 0x0F gives "8E2".
char* MoxaFrame(unsigned char lcr, char* out) {
  static constexpr char kParity[4] = {'N', 'E', 'O', '?'};
  out[0] = static_cast<char>('5' + (lcr & 3));
  out[1] = kParity[(lcr & 0x18) >> 3];
  out[2] = (lcr & 0x04) != 0 ? '2' : '1';
  out[3] = '\0';
  return out;
}

int MoxaControl::Receive(const unsigned char* bytes, size_t n, const SetParameter& set,
                         const Reply& reply, const Note& note) {
  // Keeps the copy within the free part of the buffer.
  if (n > Room()) n = Room();
  std::memcpy(buffer + count, bytes, n);
  count += n;
  int handled = 0;
  // A packet is a command byte, a length byte and that many data bytes. An incomplete one stays in
  // the buffer until a later call brings the rest. The bytes 10 02 06 03 make one packet of 4,
  // setting 9600 baud and 8N1.
  while (count >= 2 && count >= static_cast<size_t>(buffer[1]) + 2) {
    size_t len = static_cast<size_t>(buffer[1]) + 2;
    unsigned char answer[8];
    // Stays 0 when HandlePacket throws, so no answer goes out for that packet.
    size_t answer_len = 0;
    try {
      answer_len = HandlePacket(this, buffer[0], buffer + 2, buffer[1], set, note, answer);
    } catch (const std::exception&) {
      // The packet is dropped unanswered: kept, it would fail again on every later read.
      if (note) note("NPortTask np_ctrl::OnCANREAD() exeption");
    }
    if (reply && answer_len > 0) reply(answer, answer_len);
    // Moves the following bytes to the front, where the loop expects the next packet; source and
    // target can overlap, hence memmove.
    std::memmove(buffer, buffer + len, count - len);
    count -= len;
    ++handled;
  }
  return handled;
}

}  // namespace vcommon
