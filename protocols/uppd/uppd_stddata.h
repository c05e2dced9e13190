// Reading standard data (the message of type 0x104) after its type field: the head (data_id,
// group_id, obj_id, part_cnt behind 8 unread bytes) and the partitions one after the other,
// each checked against what is left of the message before anything of it is read.
//
// Partition kinds: 5 meter readings per tariff zone and 7 energy over a period per zone (head
// kind, chan_cnt, tz_cnt, ts[, fract], channel ids, zone numbers padded to 4, chan_cnt * tz_cnt
// values then as many qualities); 9 load profile (kind, chan_cnt, int_cnt, ts, fract, channel
// ids, chan_cnt * int_cnt values then qualities). Values are big-endian doubles, channel after
// channel; each partition is padded to a multiple of 4.
#pragma once

#include <cstdint>

#include "protocols/uppd/uppd_data.h"

namespace vuppd {

inline constexpr uint32_t kMaxPartChannels = 100;
inline constexpr uint32_t kMaxPartZones = 164;

struct StdHead {
  uint32_t data_id, group_id, obj_id, part_cnt;
};

struct Partition {
  uint32_t kind = 0;
  uint32_t chan_cnt = 0;
  uint32_t count = 0;  // tz_cnt (kinds 5, 7) or int_cnt (kind 9)
  uint32_t ts = 0;
  uint32_t fract = 0;
  uint32_t size = 0;   // bytes, padding included
  const unsigned char* chans = nullptr;
  const unsigned char* zones = nullptr;
  const unsigned char* values = nullptr;
  const unsigned char* qualities = nullptr;

  uint32_t Channel(uint32_t c) const { return GetDW2(chans + 4 * c); }
  uint8_t Zone(uint32_t z) const { return zones[z]; }
  double Value(uint32_t c, uint32_t j) const { return GetDbl(values + 8 * (static_cast<size_t>(c) * count + j)); }
  uint8_t Quality(uint32_t c, uint32_t j) const { return qualities[static_cast<size_t>(c) * count + j]; }
};

class StdDataReader {
 public:
  enum Result { kPart = 1, kEnd = 0, kUnsupported = -1, kBroken = -2 };

  StdDataReader(const unsigned char* data, uint32_t length) : data_(data), length_(length) {}
  // The head: false when the message is shorter than it.
  bool Head(StdHead* head);
  // The next partition (at most part_cnt of them): kPart, kEnd, kUnsupported (another kind:
  // Problem() gives it) or kBroken (it does not fit the message or has more than 100 channels
  // or 164 zones: Problem() says which).
  Result Next(Partition* part);
  const char* Problem() const { return problem_; }

 private:
  const unsigned char* data_;
  uint32_t length_;
  uint32_t offset_ = 24;
  uint32_t left_ = 0;
  char problem_[128] = "";
};

}  // namespace vuppd
