// RunCmd of a template: the dates a generation asks for, one item per asked time marker in scan
// order, each followed by one blank:
//   DT<n>="@<TYPE>:<question>" 
// and the date text that answers an item on the report generator's command line:
// year/month/day, with T hour:minute:second when TYPE is above 5 (numbers without leading zeros).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/timemod.h"
#include "appbase/template_links/time_marker.h"

namespace vlinks {

struct RunCmdItem {
  std::string Key;       // "DT<n>", the report generator's key
  int Number = 0;        // n
  int Type = 0;          // TYPE of the marker
  std::string Question;  // QUERY of the marker
};

// The RunCmd of a template's markers (those with DONTASK 0, in table order); "" when none.
std::string ComposeRunCmd(const std::vector<dtdef>& markers);

// The items of a RunCmd; an empty text has none. nullopt when the text breaks the item form: a
// key other than DT and one or two digits, no "=\"@", a TYPE that is no integer, or no closing
// double quote. Blanks between items are skipped.
std::optional<std::vector<RunCmdItem>> ParseRunCmd(std::string_view text);

// The date of an item as the command line carries it (without quotes): "2014/3/5", or
// "2014/3/5T0:30:0" when `type` is above 5.
std::string RunCmdDate(const vcommon::SYSTEMTIME& time, int type);

}  // namespace vlinks
