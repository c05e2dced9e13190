// The day profile of request code 13: the half-hour values of one day scaled into the 16-bit
// slots of a type 136 element between a base and a top whose step is a power of ten.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "protocols/iec104/elements.h"

namespace iec104 {

// Fills `out` from the archive rows {time, value} of the day [day_start, next_day): the slot
// count, fifty slots (status 100 where a row falls, 0xC9 elsewhere; rows outside slots 0..49 are
// skipped), base, top and the day's time tag. Values are value * k in single precision. False
// when the day has no value (nothing is then to be sent).
bool BuildDayProfile(uint32_t day_start, uint32_t next_day,
                     const std::vector<std::pair<uint32_t, double>>& rows, double k, DayProfile* out);

// The smallest power of ten that is greater than `step` (> 0).
double ResolutionOf(double step);

}  // namespace iec104
