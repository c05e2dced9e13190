// IP-T messages: the command table, header fields, the integrity check and scrambling.
#include "host/ipt/ipt_msg.h"

#include <cstdio>

#include "platform/os/byte_order.h"

namespace vhost {

// Codes stand without bit 15, as Row strips it before comparing. New rows go before the last one,
// whose code 0 ends the search.
const cmddef IptCommands[] = {
    {"LOGINRQU", 0x0001, 0},         {"LOGINRQU", 0x0101, 0},
    {"CONNRQU", 0x0007, 0},          {"TERMRQU", 0x0008, 0},
    {"PVERRQU", 0x000A, 0},          {"FWVERRQU", 0x000B, 0},
    {"DEVIDRQU", 0x0014, 0},         {"IPSTATRQU", 0x0016, 0},
    {"Push-ChanOpen", 0x1000, 1},    {"Push-ChanClose", 0x1001, 1},
    {"Push-DataTransf", 0x1002, 1},  {"ConnectionOpen", 0x1003, 1},
    {"ConnectionClose", 0x1004, 1},  {"ProtocolVersion", 0x2000, 1},
    {"DevFirmwareVers", 0x2001, 1},  {"DevIdentifier", 0x2003, 1},
    {"NetworkStatus", 0x2004, 1},    {"IP Statistic", 0x2005, 1},
    {"DvAuthentication", 0x2006, 1}, {"Device Time", 0x2007, 1},
    {"Push-TargNamelst", 0x2008, 1}, {"Push-TargetEcho", 0x2009, 1},
    {"Traceroute", 0x200A, 1},       {"PublicLogin", 0x4001, 1},
    {"Login scrambled", 0x4002, 1},  {"MaintenanceWind", 0x4003, 1},
    {"Logout", 0x4004, 1},           {"Watchdog", 0x4008, 1},
    {"UnknownRequest", 0x7FFF, 1},   {"???", 0x0000, 1},
};

namespace {

const cmddef* Row(uint16_t code) {
  // A request and its answer share a row: 0xC001 and 0x4001 both find "PublicLogin". Codes 0x0000
  // and 0x8000 become 0 and end at the last row, so they count as unknown.
  uint16_t bare = code & static_cast<uint16_t>(~kIptRequest);
  const cmddef* row = IptCommands;
  while (row->code != 0 && row->code != bare) ++row;
  return row;
}

}  // namespace

uint16_t IptCode(const uint8_t* wire) { return vos::Get16(wire); }

uint32_t IptLength(const uint8_t* wire) { return vos::Get32(wire + 4); }

void IptPutHeader(uint8_t* wire, uint16_t code, uint8_t mark1, uint8_t mark2, uint32_t length) {
  vos::Put16(wire, code);
  wire[2] = mark1;
  wire[3] = mark2;
  vos::Put32(wire + 4, length);
}

const cmddef* CmdName(uint16_t code, char* text, size_t size) {
  const cmddef* row = Row(code);
  if (text != nullptr && size > 0) {
    // The code is printed whole, with bit 15: 0x8007 gives "[8007 Q-CONNRQU]".
    std::snprintf(text, size, "[%04X %c-%s]", code, (code & kIptRequest) ? 'Q' : 'A', row->name);
  }
  return row;
}

// Header faults are reported as soon as 8 bytes are there, so IptReceive can drop a bad candidate
// without waiting for its data.
int IsMsg(const uint8_t* msg, int available) {
  if (available < kIptHeader) return 0;
  uint32_t length = IptLength(msg);
  if (length < static_cast<uint32_t>(kIptHeader)) return -1;
  // The comparison is unsigned, so a length such as 0xFFFFFFFF is refused here and cannot turn
  // negative in the cast below. Execute is thus left with 0 to 248 data bytes.
  if (length > static_cast<uint32_t>(kIptMaxLength)) return -3;
  const cmddef* row = Row(IptCode(msg));
  if (row->code == 0) return -4;
  // For kind 1 the sequence number in msg[2] is not checked.
  if (row->kind == 0 ? (msg[2] != kIptMarkN || msg[3] != kIptMarkK) : msg[3] != 0) return -2;
  // With a length field of 20, 12 available bytes give 0 (wait) and 30 give 20; the bytes beyond
  // belong to what follows.
  return static_cast<uint32_t>(available) >= length ? static_cast<int>(length) : 0;
}

void Scramble(uint8_t* out, const uint8_t* in, int length, const uint8_t* key, int key_length) {
  // This also avoids a modulo by zero below; `out` is then left unwritten.
  if (key_length <= 0) return;
  // XOR undoes itself, so the same call scrambles and unscrambles. The key restarts at its first
  // byte on each call, unlike the running counters of a connection.
  for (int i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(key[i % key_length] ^ in[i]);
}

}  // namespace vhost
