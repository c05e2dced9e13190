// Messages of the IP-T protocol that GPRS modems and their clients speak with the IP-T server:
// the 8-byte header (command code, two marks, length), the command table, the integrity check
// of a received candidate and the XOR scrambling of logins and scrambled connections.
//
// On the wire a message follows one ESC byte (0x1B); bytes between messages are relayed data,
// in which a data byte 0x1B is sent twice. Every field is little-endian and written byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vhost {

inline constexpr uint8_t kIptEsc = 0x1B;
inline constexpr int kIptHeader = 8;
inline constexpr int kIptMaxLength = 256;  // a whole message, header included
inline constexpr int kIptMaxData = kIptMaxLength - kIptHeader;
inline constexpr int kIptCandidate = 267;        // bytes looked at for one message
inline constexpr uint16_t kIptRequest = 0x8000;  // bit 15: a request ('Q')

// Marks of the commands of kind 0: peers send 'N','K', the server 'K','N'.
inline constexpr uint8_t kIptMarkN = 'N';
inline constexpr uint8_t kIptMarkK = 'K';

// One row of the command table: kind 0 rows carry the two letter marks, kind 1 rows a sequence
// number and 0.
struct cmddef {
  const char* name;  // at most 31 characters
  uint16_t code;
  int32_t kind;
};

// The command table, searched in order up to its end row (code 0, "???").
extern const cmddef IptCommands[];

// One message as the server builds and reads it; `length` counts the data only until `Send`
// adds the header.
struct iptmsg {
  uint16_t code;
  uint8_t mark1;
  uint8_t mark2;
  uint32_t length;
  uint8_t data[kIptMaxData];
};

// Header fields of a message in wire form (at least 8 bytes).
uint16_t IptCode(const uint8_t* wire);
uint32_t IptLength(const uint8_t* wire);
void IptPutHeader(uint8_t* wire, uint16_t code, uint8_t mark1, uint8_t mark2, uint32_t length);

// The row of the code without bit 15 (the end row "???" when none has it); `text` (at least 48
// bytes, `size` of them) receives "[%04X %c-%s]": the code, 'Q' for a request or 'A' for an
// answer, and the row's name.
const cmddef* CmdName(uint16_t code, char* text, size_t size);

// Checks the candidate `msg` of which `available` bytes are at hand: 0 while fewer than 8 bytes
// are there, -1 for a length field below 8, -3 above 256, -4 for a code that is not in the table,
// -2 for marks that do not fit the row's kind ('N','K' for kind 0; a second mark of 0 for kind
// 1); otherwise the message's length once that many bytes are available, else 0.
int IsMsg(const uint8_t* msg, int available);

// out[i] = key[i mod key_length] XOR in[i] for i < length (out may be in); nothing for an empty
// key.
void Scramble(uint8_t* out, const uint8_t* in, int length, const uint8_t* key, int key_length);

}  // namespace vhost
