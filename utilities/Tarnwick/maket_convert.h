// The conversion of one maket file into a data document of the XML job vocabulary (CP1251):
// one device (the object), and per data line the measuring points of its model, numbered
// line x 100 + offset:
//   30817  offset 0 the day's value (period 1), offset 1 the hours (3600)
//   30917  offset 10 the day's value (period 1), offset 11 the half-hours (1800)
//   30818  offsets 20..29 the ten directions (period 0), at the next day's start (MODES bit 0:
//          at the day's start)
// Every line read goes into the document's log, and a failure's reason as its "err" message.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "appbase/importer_frame/importer_log.h"
#include "utilities/Tarnwick/line_codes.h"

namespace tarnwick {

// The largest maket file read (a day of one object is a few hundred kilobytes at most).
inline constexpr uint64_t kMaxMaketBytes = 16u << 20;

struct MaketOptions {
  int modes = 0;       // the MODES= word
  time_t today = 0;    // the moment that dates without a year are read against (0: now)
};

// Converts `input` into the document `output` (written also after a failure, with what was
// converted before it): 1 converted, 0 no data line, -1 refused (`error` says why). Unusable line
// codes get templates in `codes`; `log` takes the warnings.
int ConvertMaket(const std::string& input, const std::string& output, const MaketOptions& options, LineCodes& codes,
                 importer::ImporterLog& log, std::string* error);

}  // namespace tarnwick
