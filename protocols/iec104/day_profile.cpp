// Scaling a day's half-hour values for the type 136 element.
#include "protocols/iec104/day_profile.h"

#include <cmath>

#include "common/time/cp56.h"
#include "platform/core/volmora.h"

namespace iec104 {

// The logarithm gives only a first guess at the exponent; the two loops then correct it, also
// where rounding in log10 or pow misses by one. A step of 0.02 starts at 0.01 and rises to 0.1,
// and an exact 1 gives 10. The step must be above zero.
double ResolutionOf(double step) {
  int e = static_cast<int>(std::floor(std::log10(step)));
  double r = std::pow(10.0, e);
  while (r <= step) r = std::pow(10.0, ++e);
  while (std::pow(10.0, e - 1) > step) r = std::pow(10.0, --e);
  return r;
}

bool BuildDayProfile(uint32_t day_start, uint32_t next_day,
                     const std::vector<std::pair<uint32_t, double>>& rows, double k, DayProfile* out) {
  *out = DayProfile{};
  int i0 = Second2IndGmt(day_start, 1800);
  int n = Second2IndGmt(next_day, 1800) - i0;
  out->count = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
  float v[DayProfile::kSlots] = {};
  float lowest = 99999999999.0f, highest = -99999999999.0f;
  for (const auto& [t, value] : rows) {
    int slot = Second2IndGmt(t, 1800) - i0;
    if (slot < 0 || slot >= DayProfile::kSlots) continue;
    out->slot[slot].status = kSlotPresent;
    v[slot] = static_cast<float>(value * k);
    if (v[slot] < lowest) lowest = v[slot];
    if (v[slot] > highest) highest = v[slot];
  }
  // The limits are still in their starting order only if no row fell into a slot; base, top and
  // day are then left unset.
  if (lowest > highest) return false;
  double step = (static_cast<double>(highest) - lowest) / 65536.0;
  // When all values are equal the resolution stays 0, which skips the scaling and its division;
  // base and top then both hold that value.
  double r = step > 0 ? ResolutionOf(step) : 0;
  out->base = lowest;
  // Values from 0 to 100 give a step of about 0.0015, resolution 0.01 and top 655.36, so 100 is
  // stored as 10000.
  out->top = step > 0 ? static_cast<float>(lowest + r * 65536.0) : highest;
  for (int i = 0; i < DayProfile::kSlots; ++i) {
    if (out->slot[i].status != kSlotPresent || r == 0) continue;
    double scaled = std::trunc((static_cast<double>(v[i]) - lowest) / r + 0.5);
    // A value just below the top would round to 65536 and wrap to 0 in 16 bits: held at the top.
    out->slot[i].value = static_cast<uint16_t>(scaled > 65535 ? 65535 : scaled < 0 ? 0 : scaled);
  }
  Mrk2CP(&out->day, static_cast<time_t>(day_start));
  return true;
}

}  // namespace iec104
