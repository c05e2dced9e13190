// The text of a stored value (see value_text.h).
#include "common/base/value_text.h"

#include <charconv>
#include <cmath>

namespace vcommon {

std::string ValueText(double value, std::string_view separator) {
  if (std::isnan(value)) return {};
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";  // no "-0"
  // The 15 digits, correctly rounded, as "-d.dddddddddddddde+XXX" (at most 22 characters); then
  // laid out without the exponent.
  char scientific[32];
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific, 14).ptr;
  const std::string_view text(scientific, static_cast<size_t>(end - scientific));
  const size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The number of digits before the decimal point.
  const std::string_view exponent = text.substr(e + 1);
  const bool below_one = exponent.front() == '-';
  int magnitude = 0;
  std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), magnitude);
  const long point = (below_one ? -magnitude : magnitude) + 1;
  const long count = static_cast<long>(digits.size());
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += '0';
    out += separator;
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += separator;
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace vcommon
