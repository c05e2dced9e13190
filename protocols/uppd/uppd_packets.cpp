// Packets of a UPPD connection: building and signing, writing, framing received bytes and
// handing the packets to the channels.
#include <cstring>

#include "common/codec/md5.h"
#include "protocols/uppd/uppd.h"

using namespace vcommon;

namespace vuppd {
namespace {

bool SameDigest(const unsigned char* a, const unsigned char* b) {
  unsigned char diff = 0;
  for (int i = 0; i < kDigest; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int uppd::put_pkt(int priority, int source, int destination, int control, int sequence, const void* data,
                  int length) {
  if (length < 0 || length > kFragment || (length > 0 && data == nullptr)) return 0;
  if (shut_ || DataSocket() < 0) return 0;  // the peer is gone: nothing reaches it any more
  if (tx_packets_.Count() >= kMaxQueuedPackets) {
    // The peer sends but does not read what it is answered: it is not one of ours.
    print("ERR: %d packets wait for the peer to read them: connection closed\n", kMaxQueuedPackets);
    Shut();
    return 0;
  }
  _data* p = DatAlloc(static_cast<uint32_t>(kHeader + length + kDigest));
  if (p == nullptr) return 0;
  p->priority = static_cast<uint32_t>(priority);
  unsigned char* b = DatBytes(p);
  b[0] = kSync;
  b[1] = static_cast<unsigned char>(priority);
  b[2] = static_cast<unsigned char>(pad_random_());
  b[3] = static_cast<unsigned char>((source << 4) | (destination & 0xF));
  b[4] = static_cast<unsigned char>(control);
  b[5] = static_cast<unsigned char>(sequence);
  b[6] = static_cast<unsigned char>(length / 256);
  b[7] = static_cast<unsigned char>(length % 256);
  if (length > 0) std::memcpy(b + kHeader, data, static_cast<size_t>(length));
  hmac_md5(b, kHeader + length, key_, sizeof key_, b + kHeader + length);
  p->length = static_cast<uint32_t>(kHeader + length + kDigest);
  tx_packets_.Add(p);
  CheckWrite();
  return 1;
}

void uppd::CheckWrite() {
  if (DataSocket() < 0) {  // closed: what waited cannot be written
    tx_packets_.Clear(-1);
    write_done_ = 0;
    return;
  }
  _data* p = tx_packets_.Get();
  if (p == nullptr) return;
  int n = Vwrite(DatBytes(p) + write_done_, static_cast<int>(p->length - write_done_));
  if (n >= 0) {
    write_done_ += static_cast<uint32_t>(n);
    if (write_done_ < p->length) {
      // The socket is full: the rest goes when it can take more (a packet is never cut).
      tx_packets_.PutBack(p);
      return;
    }
  }
  write_done_ = 0;
  DatFree(p, n > 0 ? 1 : n);
}

void uppd::OnCANWRITE() { CheckWrite(); }

void uppd::OnCANREAD() {
  if (stage_pos_ >= stage_len_) {
    stage_pos_ = stage_len_ = 0;
    int n = Vread(stage_, sizeof stage_);
    if (n <= 0) return;
    stage_len_ = n;
    last_rx_tick_ = Now();
  }
  Frame();
}

bool uppd::Frame() {
  while (stage_pos_ < stage_len_) {
    unsigned char c = stage_[stage_pos_++];
    if (rcv_state_ == 0) {
      if (c != kSync) continue;  // bytes before a packet are skipped one by one
      rcv_[0] = c;
      rcv_count_ = 1;
      rcv_state_ = 1;
      continue;
    }
    rcv_[rcv_count_++] = c;
    if (rcv_state_ == 1) {
      if (rcv_count_ < kHeader) continue;
      int n = rcv_[6] << 8 | rcv_[7];
      if (n > kFragment) {
        // More than a fragment never comes from a peer of this protocol, and would not fit.
        print("OnCANREAD: bad length %d\n", n);
        rcv_state_ = rcv_count_ = 0;
        return true;
      }
      rcv_state_ = 2;
      continue;
    }
    int n = rcv_[6] << 8 | rcv_[7];
    if (rcv_count_ < kHeader + n + kDigest) continue;
    unsigned char digest[kDigest];
    hmac_md5(rcv_, kHeader + n, key_, sizeof key_, digest);
    rcv_state_ = 0;
    rcv_count_ = 0;
    if (!SameDigest(digest, rcv_ + kHeader + n)) {
      print("OnCANREAD: %s\n", "MD5 error");
      return true;
    }
    _data* p = DatAlloc(static_cast<uint32_t>(kHeader + n + kDigest));
    if (p == nullptr) {
      print("OnCANREAD: %s\n", "malloc() error");
      return true;
    }
    std::memcpy(DatBytes(p), rcv_, static_cast<size_t>(kHeader + n + kDigest));
    p->length = static_cast<uint32_t>(kHeader + n + kDigest);
    p->priority = rcv_[1];
    rx_packets_.Add(p);
    return true;
  }
  return false;
}

void uppd::Dispatch(_data* p) {
  int kind = PktKind(p);
  if (kind == kDisc || kind == kRR || kind == kBusy) {
    vs[PktTo(p)].get_pkt(p);
    return;
  }
  if (kind != kInfo) {
    DatFree(p, -1);
    return;
  }
  if ((DatBytes(p)[4] & kFirst) == 0) {
    vr[PktTo(p)].get_pkt(p);
    return;
  }
  for (uap_vrchan_t& c : vr) {
    if (c.GetState() == 0) {
      c.get_pkt(p);
      return;
    }
  }
  put_pkt(static_cast<int>(p->priority), 0, PktFrom(p), kBusy, 0, nullptr, 0);
  DatFree(p, -1);
}

void uppd::PrintHdr(const unsigned char* h) {
  static const char* const kKinds[8] = {"INFO", "DISC", "RR  ", "BUSY", "????", "????", "????", "????"};
  print("%s%s%s %d<%d NS=%d NR=%d Data[%04d]\n", kKinds[h[4] & 7], (h[4] & kFirst) ? " F" : "",
        (h[4] & kLast) ? " L" : "", h[3] >> 4, h[3] & 0xF, h[5] >> 4, h[5] & 0xF, h[6] << 8 | h[7]);
}

}  // namespace vuppd
