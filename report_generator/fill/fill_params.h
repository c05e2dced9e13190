// The parameter pass of a report fill: for every parameter link its interval from the time
// markers, the slots of its values read from the archive (stored values, one aggregate over the
// interval, or one per aggregation period), and one range write of them into the sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "report_generator/fill/fill_layout.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// True for the archive's no-value pattern (a double whose eight bytes are all 0xFF).
bool IsNoValue(double value);

// The slots of one link over [from, to): their count into *n (at most kMaxSlots), values
// into slots[0..n). False with the database object's error text when the archive read failed.
bool ReadSlots(vapp::volmora& data, const celldef& link, uint32_t from, uint32_t to, std::vector<Slot>& slots,
               int* n, FillLog& log);

// One pass over every parameter link; `data` is open on "Volmora". `current_sheet` holds the
// sheet last selected (0: none) and is kept up to date. Adds the values read to *count. False
// when the pass ended early after a logged error (a marker not found, a failed archive read).
bool ParameterPass(vsheet::Spreadsheet& book, FillTables& tables, vapp::volmora& data, FillLog& log,
                   int* current_sheet, int* count);

}  // namespace kalvor
