// The write-back: the cells below a write-back link (a value and, to its right, its date) become
// archive values of the link's parameter. One routine serves the report generator and the
// template editor; where the two have always differed, the difference is a rule of the call
// (WriteBackRules): what ends a link's column, whether numeric text counts, the attribute the
// values carry, and whether the hour that the clock repeats in autumn is split.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// One write-back link: the parameter, the first value cell and how many rows are read.
struct WriteLink {
  uint32_t ObjId = 0;
  int NRow = 0;    // rows read downwards (the callers turn 0 into their default)
  int Period = 0;  // the parameter's Period (0: not periodic)
  int Row = 0, Column = 0;  // 1-based, of the first value cell
  std::string Text;         // the link's comment, for messages
};

struct WriteBackRules {
  // A value cell that holds no number: true ends the link's column with a logged warning (the
  // report generator), false skips that row (the template editor).
  bool bad_value_ends_link = true;
  // A text that reads wholly as a number (a decimal point or comma) counts as that number.
  bool numeric_text = false;
  // A date cell that holds no date: true ends the link's column, false skips the row.
  bool bad_date_ends_link = true;
  // A date of 1970 or earlier counts as no date.
  bool early_dates_refused = true;
  // A value of a periodic parameter dated at the end of the hour that the clock repeats in
  // autumn (the zone's rules say which) stands for both of those hours: half of it is written at
  // each.
  bool split_repeated_hour = true;
  // The attribute of the written values: a word, or a text of the core's attribute letters when
  // not empty.
  int32_t attribute = 3;
  std::string attribute_text;
  // The archive refusing a value: true ends the write-back (the run ends in order), false skips
  // the row.
  bool refusal_ends = true;
};

struct WriteBackCount {
  int written = 0;  // archive values written (a split value counts twice)
  int skipped = 0;  // rows that could not be written
  bool failed = false;  // the archive failed; `error` says why
  std::string error;
};

// Selects the sheet of a link before its cells are read.
using SelectLinkSheet = std::function<void(size_t link)>;

// Writes the links' columns through `data` (open on the data source) and
// flushes the archive. Status and log lines go through `log` ("Write data for oid=%d", the
// warnings of cells that end a link).
WriteBackCount WriteBack(vsheet::Spreadsheet& book, const std::vector<WriteLink>& links, const SelectLinkSheet& select,
                         vapp::volmora& data, const WriteBackRules& rules, FillLog& log);

// A cell value as the number a write-back writes: a number; with `numeric_text` also a text
// that reads wholly as one. False otherwise.
bool WriteBackNumber(const vauto::Variant& value, bool numeric_text, double* out);

}  // namespace kalvor
