// Labels of marker moments with Russian month names that do not depend on the locale.
#include "appbase/template_links/marker_label.h"

#include <cstdio>

#include "platform/core/volmora.h"

using namespace vcommon;

namespace vlinks {

// Turns a moment and a period code into a readable label, and joins such labels into a paper name.
// MarkerLabel does the formatting from a broken-down time; FormatTimeMarker first converts a
// marker's Mark to that form, and PaperName appends one label per asked marker. The tables hold
// the month words and are indexed from 0.
const char* const kShortMonthNames[12] = {"янв", "фев", "мар", "апр", "май", "июн",
                                          "июл", "авг", "сен", "окт", "ноя", "дек"};
const char* const kLongMonthNames[12] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                                         "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};

namespace {

std::string Two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// "dd mmm yyyy"
std::string DayMonthYear(const SYSTEMTIME& t) {
  int m = t.wMonth >= 1 && t.wMonth <= 12 ? t.wMonth - 1 : 0;
  return Two(t.wDay) + " " + kShortMonthNames[m] + " " + std::to_string(t.wYear);
}

}  // namespace

std::string MarkerLabel(int type, const SYSTEMTIME& t, LabelStyle style) {
  // A month outside 1..12 falls back to January, which keeps the index inside the tables.
  int m = t.wMonth >= 1 && t.wMonth <= 12 ? t.wMonth - 1 : 0;
  bool paper = style == LabelStyle::kPaper;
  switch (type) {
    case 0: {
      const char* sep = paper ? "_" : ":";
      return DayMonthYear(t) + "  " + Two(t.wHour) + sep + Two(t.wMinute) + sep + Two(t.wSecond);
    }
    case 1:
    case 5:
      return DayMonthYear(t);
    case 2:
      return std::string(kLongMonthNames[m]) + " " + std::to_string(t.wYear);
    case 3:
      // With m counted from 0, August is 7 and 7 / 3 + 1 gives quarter 3.
      return std::to_string(m / 3 + 1) + " qw. " + std::to_string(t.wYear);
    case 4:
      return std::to_string(t.wYear);
    case 6:
    case 7:
      // The minutes are the fixed text "00", whatever t.wMinute holds.
      return paper ? DayMonthYear(t) + "  " + Two(t.wHour) + "_00" : std::string();
    default:
      return {};
  }
}

std::string FormatTimeMarker(const dtdef& marker) {
  SYSTEMTIME t{};
  Second2SystemTime(marker.Mark, &t);
  return MarkerLabel(marker.Type, t, LabelStyle::kPaper);
}

std::string PaperName(const std::string& template_name, const std::vector<dtdef>& markers) {
  std::string name = template_name + " [";
  for (const auto& m : markers) {
    // Each label brings its own leading blank, giving for example "Report [ 05 мар 2014]"; with no
    // asked marker the name ends in " []".
    if (m.DontAsk != 1) name += " " + FormatTimeMarker(m);
  }
  return name + "]";
}

}  // namespace vlinks
