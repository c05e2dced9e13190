// The fill's log, status line and database errors; the number and marker helpers of its tables.
#include "report_generator/fill/fill_run.h"

#include <climits>
#include <cstdio>

#include "common/base/runtime.h"
#include "platform/os/ascii_text.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_tables.h"

namespace kalvor {

using vapp::volmora;

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = vcommon::VFormat(format, args);
  va_end(args);
  return out;
}

void FillLog::Log(int level, const char* format, ...) {
  // Tested before the text is formatted, so a run without a log callback skips that work.
  if (!settings_.log) return;
  va_list args;
  va_start(args, format);
  std::string text = vcommon::VFormat(format, args);
  va_end(args);
  settings_.log(level, text);
}

void FillLog::Status(const std::string& text) const {
  if (settings_.status) settings_.status(text);
}


// With two markers of the same name the first in the table wins, which is the one collected first.
int FindMarker(const std::vector<dtrec>& markers, std::string_view name) {
  for (size_t i = 0; i < markers.size(); ++i) {
    if (vos::EqualNoCase(markers[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// The shift is counted in units of the marker's own Type, so the same shift moves markers of
// different types by different spans.
uint32_t MarkerMoment(const std::vector<dtrec>& markers, std::string_view name, int shift) {
  int i = FindMarker(markers, name);
  if (i < 0) return 0;
  const dtrec& m = markers[static_cast<size_t>(i)];
  return ReduceSecond(m.Mark, m.Type, shift);
}

int Decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Held at INT_MAX + 1 in 64 bits, so a long row of digits cannot overflow and the lowest int
    // stays reachable: "-2147483648" gives v = 2147483648 and is negated to INT_MIN, while
    // "2147483648" is cut to INT_MAX below.
    if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

}  // namespace kalvor
