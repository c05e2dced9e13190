// Qualities between the wire and the archive's attribute word.
#include "protocols/iec104/quality.h"

namespace iec104 {

namespace {

// Translates quality bits between the wire form and the archive's attribute word. The round trip
// is not exact: an invalid time and an invalid value share one attribute bit, so AttrQuality
// returns either as IV.
constexpr int32_t kAttrIncomplete = 0x10;
constexpr int32_t kAttrFlagged = 0x08;
constexpr int32_t kAttrSourceMask = 0x07;
constexpr int32_t kAttrHandEntry = 3;
constexpr int32_t kAttrBlocked = 0x20;
constexpr int32_t kAttrOverflow = 0x40;

}  // namespace

int32_t QualityAttr(uint8_t q, bool qds, bool time_invalid) {
  int32_t attr = 0;
  if ((q & kInvalid) != 0 || time_invalid) attr |= kAttrIncomplete;
  if ((q & kNotTopical) != 0) attr |= kAttrFlagged;
  if ((q & kSubstituted) != 0) attr |= kAttrHandEntry;
  if ((q & kBlocked) != 0) attr |= kAttrBlocked;
  if (qds && (q & kOverflow) != 0) attr |= kAttrOverflow;
  return attr;
}

uint8_t AttrQuality(int32_t attr) {
  uint8_t q = 0;
  if ((attr & kAttrIncomplete) != 0) q |= kInvalid;
  if ((attr & kAttrFlagged) != 0) q |= kNotTopical;
  // The source is a number in a three-bit field, so the whole field is compared; source 1 shares a
  // bit with 3 but is not a hand entry.
  if ((attr & kAttrSourceMask) == kAttrHandEntry) q |= kSubstituted;
  if ((attr & kAttrBlocked) != 0) q |= kBlocked;
  if ((attr & kAttrOverflow) != 0) q |= kOverflow;
  return q;
}

}  // namespace iec104
