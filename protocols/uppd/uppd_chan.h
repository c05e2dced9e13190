// The UPPD packet and the virtual channels that carry messages over it.
//
// Packet: 0x7E, priority, a random byte, channels (sender's index << 4 | receiver's index),
// control (bits 0-2 kind INFO/DISC/RR/BUSY, bit 6 F first fragment, bit 7 L last fragment),
// sequence (NS << 4 | NR), the data length (16-bit big-endian), the data, and HMAC-MD5 of all
// that under the connection's 16-byte session key. Integers on the wire are big-endian.
//
// A connection has 16 send and 16 receive channels. A send channel cuts a message into 1024-byte
// fragments and sends one at a time, each after the receiver's RR for the one before; the
// receiver answers DISC to the last one, which ends the transfer and delivers the message (its
// buffer's callback runs with status 0). There are no retransmissions.
#pragma once

#include <cstdint>

#include "protocols/uppd/uppd_data.h"

namespace vuppd {

class uppd;

inline constexpr unsigned char kSync = 0x7E;
inline constexpr int kHeader = 8;
inline constexpr int kDigest = 16;
inline constexpr int kFragment = 1024;        // data bytes of one fragment
inline constexpr int kReceiveArea = 1058;     // what the framer holds of one packet
inline constexpr int kFragments = 64;         // the fragment table of a send channel
inline constexpr uint32_t kMaxMessage = kFragments * kFragment;
inline constexpr int kChannels = 16;
// Packets waiting to be written, at most: a peer that does not read its answers is cut off.
inline constexpr int kMaxQueuedPackets = 4096;

// Packet kinds (bits 0-2 of the control byte) and flags.
inline constexpr int kInfo = 0;
inline constexpr int kDisc = 1;
inline constexpr int kRR = 2;
inline constexpr int kBusy = 3;
inline constexpr unsigned char kFirst = 0x40;
inline constexpr unsigned char kLast = 0x80;

// Header fields of a packet buffer.
inline int PktKind(const _data* p) { return DatBytes(p)[4] & 7; }
inline int PktFrom(const _data* p) { return DatBytes(p)[3] >> 4; }
inline int PktTo(const _data* p) { return DatBytes(p)[3] & 0xF; }
inline int PktNS(const _data* p) { return DatBytes(p)[5] >> 4; }
inline int PktNR(const _data* p) { return DatBytes(p)[5] & 0xF; }
inline int PktLength(const _data* p) { return DatBytes(p)[6] << 8 | DatBytes(p)[7]; }

// Send channel states.
inline constexpr int VSDEF = 0;       // idle
inline constexpr int VSFIRST = 1;     // first fragment sent
inline constexpr int VSBUSY = 2;      // the peer had no free receive channel
inline constexpr int VSSENT = 3;      // a later fragment sent

struct uap_vschan_t {
  int State = VSDEF;
  int NS = 0;                  // number of the last fragment sent
  int VDest = -1;              // the peer's receive channel, -1 until its first answer
  _data* Bf = nullptr;         // the message being sent
  struct Fragment {
    int number;
    uint32_t offset;
    uint32_t length;
  } Frag[kFragments] = {};
  int Cur = 0;                 // fragment counter: the fragment last sent
  int NFrag = 0;
  uppd* Mother = nullptr;
  int Index = 0;
  char Err[512] = "OK";

  // Starts sending message M (taking it): 0, or -1 (M freed with status -1, the reason in Err).
  int put_data(_data* message);
  // An answer of the peer (DISC, RR, BUSY) for this channel; frees the packet. 1, or -1.
  int get_pkt(_data* packet);
  // Idle again; the message, if any, goes to its callback with `status` (0: delivered).
  void reset(int32_t status = 0);
  int GetState() const { return State; }
  void Link2Mother(uppd* mother, int index);

 private:
  const char* SendFragment(int control);
};

struct uap_vrchan_t {
  int State = 0;               // 0 idle, 1 receiving
  int NR = 0;                  // number of the fragment expected
  int VSrc = -1;               // the peer's send channel
  _data* Bf = nullptr;         // the message being assembled
  uint32_t Length = 0;
  uppd* Mother = nullptr;
  int Index = 0;
  char Err[512] = "OK";

  // A fragment (INFO packet) for this channel; answers it and frees the packet. 1, or -1.
  int get_pkt(_data* packet);
  void reset(int32_t status = 0);
  int GetState() const { return State; }
  void Link2Mother(uppd* mother, int index);
};

}  // namespace vuppd
