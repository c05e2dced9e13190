// The quality of a value as IEC 60870-5-101 carries it (the SIQ of a single point, the QDS of a
// measured value, the invalid bit of a CP56Time2a) and as the archive keeps it (the attribute word
// of Attr2Flags). By the archive's attribute rules: an invalid value or time is incomplete (0x10,
// "P"), a value not topical carries the quality flag 0x08, a substituted one the source "hand
// entry" (3, "H"); blocked and overflow have no letter and keep bits of their own (0x20, 0x40).
#pragma once

#include <cstdint>

namespace iec104 {

inline constexpr uint8_t kInvalid = 0x80;      // IV
inline constexpr uint8_t kNotTopical = 0x40;   // NT
inline constexpr uint8_t kSubstituted = 0x20;  // SB
inline constexpr uint8_t kBlocked = 0x10;      // BL
inline constexpr uint8_t kOverflow = 0x01;     // OV (a QDS only; in a SIQ bit 0 is the state)

// The attribute word of a value with the quality descriptor `q` (a QDS when `qds`, else a SIQ)
// and a time tag whose invalid bit is `time_invalid`.
int32_t QualityAttr(uint8_t q, bool qds, bool time_invalid);

// The QDS of a value whose attribute word is `attr`.
uint8_t AttrQuality(int32_t attr);

}  // namespace iec104
