// The maket's day and the places of its interval values (see maket_day.h).
#include "utilities/Tarnwick/maket_day.h"

#include <algorithm>
#include <charconv>

#include "common/time/timemod.h"
#include "platform/core/volmora.h"
#include "utilities/Tarnwick/maket_text.h"

namespace tarnwick {

int AutumnMode(int modes) {
  if (modes & 0x40) return 1;
  if (modes & 0x20) return 0;
  return 2;
}

MaketDay DayOf(int year, int month, int day) {
  MaketDay d;
  d.start = vcommon::MakeSec(year, month, day, 0, 0, 0);
  d.next = vcommon::MakeSec(year, month, day + 1, 0, 0, 0);
  d.hours = Second2IndGmt(d.next, 3600) - Second2IndGmt(d.start, 3600);
  if (d.start == 0 || d.next == 0 || d.hours < 23 || d.hours > 25) {
    throw MaketError("Непонятно, в сутках " + std::to_string(d.hours) + " часов");
  }
  return d;
}

int ExpectedHours(const MaketDay& day, int autumn_mode) {
  return day.hours == 25 && autumn_mode == 2 ? 24 : day.hours;
}

std::string HalfOf(const std::string& value) {
  if (value.empty()) return value;
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, FieldValue(value) / 2);
  return ec == std::errc() ? std::string(text, end) : value;
}

std::vector<std::string> ArrangeIntervals(std::vector<std::string> fields, const MaketDay& day, int per_hour,
                                          int autumn_mode) {
  const auto hour = [&](int j) { return day.start + static_cast<uint32_t>(j - 1) * 3600; };  // start of hour slot j
  const auto at = [&](int slot) { return fields.begin() + (slot - 1) * per_hour + 1; };    // its first field
  if (day.hours == 23 && fields.size() == static_cast<size_t>(24 * per_hour + 1)) {
    // The hour the clock skips: the first slot that starts two clock hours after the one before.
    for (int j = 2; j <= 24; ++j) {
      if (Second2Ind(hour(j), 3600) == Second2Ind(hour(j - 1), 3600) + 2) {
        fields.erase(at(j), at(j) + per_hour);
        break;
      }
    }
  }
  const int expected = ExpectedHours(day, autumn_mode) * per_hour;
  if (fields.size() != static_cast<size_t>(expected + 1)) {
    throw MaketError("Неправильное кол-во интервалов (" + std::to_string(fields.size() - 1) + "), ожидалось " +
                     std::to_string(expected));
  }
  if (day.hours != 25 || autumn_mode == 0) return fields;
  // The repeated hour: the first slot that ends at the same clock hour as the one before.
  int repeated = 0;
  for (int i = 2; i <= 25 && repeated == 0; ++i) {
    if (Second2Ind(hour(i + 1), 3600) == Second2Ind(hour(i), 3600)) repeated = i;
  }
  if (repeated == 0) return fields;
  if (autumn_mode == 1) {
    std::vector<std::string> second(fields.end() - per_hour, fields.end());
    fields.erase(fields.end() - per_hour, fields.end());
    fields.insert(at(repeated + 1), second.begin(), second.end());
  } else {
    std::vector<std::string> halves(at(repeated), at(repeated) + per_hour);
    for (std::string& v : halves) v = HalfOf(v);
    std::copy(halves.begin(), halves.end(), at(repeated));
    fields.insert(at(repeated + 1), halves.begin(), halves.end());
  }
  return fields;
}

}  // namespace tarnwick
