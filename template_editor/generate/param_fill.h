// The template editor's fill of one parameter link: its interval from the time markers, the
// slots of its archive values (stored values indexed by period or appended, one aggregate over
// the interval, or one per aggregation period), then the report generator's layout of the slots
// into one range write, cut at the sheet's own last row and column.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "platform/com/variant.h"
#include "report_generator/fill/fill_layout.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/links/link_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace tavrin {

// A failure that ends the generation, with its text.
class GenerateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The no-data value of a link by IFNO: 0 the number 0, 1 an empty text, 2 "#err#", 3 IFNOTXT,
// any other value nothing (an empty cell).
vauto::Variant NoDataValue(const vlinks::celldef& link);

// What the reading of one link gave.
struct LinkSlots {
  bool skipped = false;             // FROM names no marker, or the archive read failed
  bool backwards = false;           // TO lies before FROM: shown as no data
  uint32_t from = 0, to = 0;
  std::vector<kalvor::Slot> slots;  // the slots (n 0: no data)
};

// Reads the slots of `link` from the archive `data` (open on "Volmora"). Throws GenerateError
// when an aggregate fails.
LinkSlots ReadLinkSlots(vapp::volmora& data, const vlinks::celldef& link, const std::vector<vlinks::dtdef>& markers);

// Fills every parameter link in table order into `book` (sheets selected by name through
// `select_sheet`); `show_comments` shows each link's comment while it is filled. Returns the
// count of values read.
int FillParameterLinks(vsheet::Spreadsheet& book, vlinks::LinkTables& tables, vapp::volmora& data, int max_row,
                       int max_col, bool show_comments, const std::function<void(const std::string&)>& select_sheet);

}  // namespace tavrin
