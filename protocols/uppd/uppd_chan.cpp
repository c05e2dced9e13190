// Send and receive channels: fragmentation, stop-and-wait acknowledgement and reassembly.
#include "protocols/uppd/uppd_chan.h"

#include <cstdio>

#include "protocols/uppd/uppd.h"

namespace vuppd {
namespace {

// Carries messages of up to 65536 bytes over numbered channels, with one unanswered fragment at a
// time. On the sending side, put_data cuts the message and sends its first fragment, an RR
// releases the next one, and DISC completes the message. On the receiving side, fragments are
// appended in order and answered, and the finished buffer goes to Mother. Link2Mother has to run
// first, because both sides send and print through Mother.
void SetErr(char* err, const char* text) { std::snprintf(err, 512, "%s", text); }

}  // namespace

void uap_vschan_t::Link2Mother(uppd* mother, int index) {
  Mother = mother;
  Index = index;
}

void uap_vschan_t::reset(int32_t status) {
  State = VSDEF;
  NS = 0;
  VDest = -1;
  _data* b = Bf;
  Bf = nullptr;
  NFrag = 0;
  Cur = 0;
  DatFree(b, status);  // after the fields: the callback may send the next message
}

// Sends Frag[Cur]. Until the first answer the peer's receive channel is unknown, so the packet
// carries destination 0. NS goes in the high four bits of the sequence byte: 3 gives 0x30.
const char* uap_vschan_t::SendFragment(int control) {
  const Fragment& f = Frag[Cur];
  int destination = State == VSDEF || VDest < 0 ? 0 : VDest;
  if (!Mother->put_pkt(static_cast<int>(Bf->priority), Index, destination, control, (NS & 0xF) << 4,
                       DatBytes(Bf) + f.offset, static_cast<int>(f.length))) {
    return "put_pkt() error";
  }
  return nullptr;
}

int uap_vschan_t::put_data(_data* message) {
  SetErr(Err, "Unknown error");
  reset();
  const char* error = nullptr;
  if (message == nullptr) {
    error = "Bf==NULL";
  } else if (message->length == 0) {
    error = "empty message";
  } else if (message->length > kMaxMessage) {
    error = "message too long";
  }
  if (error != nullptr) {
    DatFree(message, -1);
    SetErr(Err, error);
    return -1;
  }
  Bf = message;
  uint32_t m = message->length;
  NFrag = 0;
  for (uint32_t off = 0; off < m; off += kFragment) {
    // 2500 bytes become pieces of 1024, 1024 and 452 at offsets 0, 1024 and 2048. The length check
    // above keeps the count within the 64 entries of Frag.
    uint32_t len = m - off < static_cast<uint32_t>(kFragment) ? m - off : kFragment;
    Frag[NFrag] = {NFrag, off, len};
    ++NFrag;
  }
  Cur = 0;
  NS = 0;
  error = SendFragment(NFrag == 1 ? kFirst | kLast : kFirst);
  if (error != nullptr) {
    // Detached first, otherwise reset would complete the message with its default status 0 instead
    // of the -1 given below.
    Bf = nullptr;
    reset();
    DatFree(message, -1);
    SetErr(Err, error);
    return -1;
  }
  State = VSFIRST;
  return 0;
}

int uap_vschan_t::get_pkt(_data* packet) {
  SetErr(Err, "Unknown error");
  int from = PktFrom(packet);
  int nr = PktNR(packet);
  int kind = PktKind(packet);
  const char* error = [&]() -> const char* {
    if (Bf == nullptr) return "Bf==NULL";
    if (State == VSDEF) return "State==VSDEF";
    if (State == VSFIRST) {
      VDest = from;
    } else if (VDest != from) {
      return "VDest!=from";
    }
    switch (kind) {
      case kDisc:
        reset(0);  // delivered
        return nullptr;
      case kBusy:
        State = VSBUSY;
        return nullptr;
      case kRR: {
        int counter = Cur;
        if (NS != nr) counter = (counter & ~0xF) | nr;
        counter += 1;
        // An acknowledgement that points past the message's last fragment moves nothing.
        if (counter >= NFrag) return "bad NR";
        Cur = counter;
        NS = Cur % 16;
        // With NFrag 3 and Cur moved from 1 to 2, 2 + 1 >= 3 marks this fragment as the last.
        if (const char* e = SendFragment(Cur + 1 >= NFrag ? kLast : 0)) return e;
        State = VSSENT;
        return nullptr;
      }
      default:
        return "bad type";
    }
  }();
  int result = 1;
  if (error != nullptr) {
    Mother->print("ERROR: get_pkt(): %s\n", error);
    SetErr(Err, error);
    result = -1;
  } else {
    SetErr(Err, "OK");
  }
  DatFree(packet, result);
  return result;
}

void uap_vrchan_t::Link2Mother(uppd* mother, int index) {
  Mother = mother;
  Index = index;
}

void uap_vrchan_t::reset(int32_t status) {
  State = 0;
  NR = 0;
  VSrc = -1;
  Length = 0;
  _data* b = Bf;
  Bf = nullptr;
  DatFree(b, status);
}

int uap_vrchan_t::get_pkt(_data* packet) {
  SetErr(Err, "Unknown error");
  const unsigned char* h = DatBytes(packet);
  int n = PktLength(packet);
  const char* error = [&]() -> const char* {
    if (PktKind(packet) != kInfo) return "Bad type";
    if (h[4] & kFirst) {
      if (State != 0) reset(-1);  // a new message from the start: what came before is dropped
      NR = 0;
      VSrc = PktFrom(packet);
    }
    // An idle channel has VSrc -1, which no 4-bit sender index equals, so a fragment without the
    // first flag cannot start a message.
    if (PktFrom(packet) != VSrc) return "Bad vchan";
    if (PktNS(packet) != NR) return "Bad NR";
    if (Length + static_cast<uint32_t>(n) > kMaxMessage) {
      reset(-1);
      return "message too long";
    }
    uint32_t want = Length + static_cast<uint32_t>(n);
    if (Bf == nullptr || want > Bf->capacity) {
      // Capacity doubles as the message grows: the fifth full fragment needs 5120 bytes, so 4096
      // becomes 8192.
      uint32_t capacity = Bf == nullptr ? 4096 : Bf->capacity * 2;
      if (capacity < want) capacity = want;
      if (capacity > kMaxMessage) capacity = kMaxMessage;
      if (DatRealloc(&Bf, capacity) == nullptr) {
        reset(-1);
        return "malloc() error";
      }
    }
    Bf->length = Length;
    Add(Bf, h + kHeader, static_cast<size_t>(n));
    Length = Bf->length;
    State = 1;
    bool last = (h[4] & kLast) != 0;
    // Answered before NR advances, so the peer gets back the number of the fragment just taken and
    // can compare it with its NS.
    Mother->put_pkt(h[1], Index, VSrc, last ? (kLast | kFirst | kDisc) : (kLast | kFirst | kRR), NR & 0xF,
                    nullptr, 0);
    NR = (NR + 1) % 16;
    if (last) {
      _data* message = Bf;
      message->priority = h[1];
      // Ownership passes to MessageReceived. The fields are cleared by hand because reset would
      // free the buffer, and before the call so that the channel is already idle during it.
      Bf = nullptr;
      Length = 0;
      State = 0;
      VSrc = -1;
      NR = 0;
      Mother->MessageReceived(message);
    }
    return nullptr;
  }();
  int result = 1;
  if (error != nullptr) {
    Mother->print("ERROR: get_pkt(): %s\n", error);
    SetErr(Err, error);
    result = -1;
  } else {
    SetErr(Err, "OK");
  }
  DatFree(packet, result);
  return result;
}

}  // namespace vuppd
