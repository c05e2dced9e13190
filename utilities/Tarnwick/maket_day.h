// The day of a maket and the places of its interval values: a local day lasts 23, 24 or 25
// hours, and a maket line may give the hour the clock skips (which is dropped) or the hour it
// repeats in one of three ways, the autumn modes:
//   0  the line holds 25 hours in the order they passed;
//   1  the line holds 24 hours and, last, the second instance of the repeated hour;
//   2  the line holds 24 hours; the repeated hour's value is shared in halves by its instances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

// Autumn mode from the MODES= word: 2 by default, 0 with bit 5 (0x20), 1 with bit 6 (0x40,
// which wins).
int AutumnMode(int modes);

struct MaketDay {
  uint32_t start = 0;  // local midnight
  uint32_t next = 0;   // the next day's local midnight
  int hours = 24;
};

// The local day of a date; throws MaketError "Непонятно, в сутках %d часов" for a day that is
// not 23, 24 or 25 hours long (or has no mark).
MaketDay DayOf(int year, int month, int day);

// The number of hours a line must give: the day's hours, but 24 for a 25-hour day in mode 2.
int ExpectedHours(const MaketDay& day, int autumn_mode);

// The line's fields (field 0 the daily value, then `per_hour` fields for each hour) arranged so
// that field j (j >= 1) is the interval starting at day.start + (j - 1) x 3600 / per_hour.
// Throws MaketError "Неправильное кол-во интервалов (%d), ожидалось %d" when the line gives
// another number of intervals than the day and mode ask.
std::vector<std::string> ArrangeIntervals(std::vector<std::string> fields, const MaketDay& day, int per_hour,
                                          int autumn_mode);

// Half of a value field as text ("" stays "").
std::string HalfOf(const std::string& value);

}  // namespace tarnwick
