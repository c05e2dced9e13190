// The parameter pass of a report fill, the one of both programs: for every parameter link its
// interval from the time markers, the slots of its values read from the archive (stored values,
// one aggregate over the interval, or one per aggregation period), and one range write of them
// into the sheet.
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

// What a cell of the link without data shows, by IFNO, in the program's style.
vauto::Variant NoDataValue(const vlinks::celldef& link, NoDataStyle style);

// The slots of one link over [from, to): their count into *n (at most the settings' max_slots),
// values into slots[0..n) (the vector grows as needed). Stored values without data (NULL, or the
// no-value pattern) are slots without data. A multi-line link has one slot per period of its
// aggregation (NEWPERIOD) or of the parameter (PERIOD), or one per stored value when it has
// neither; a single value is the first (IFSINGLE 0) or last (IFSINGLE 1) stored value, or
// aggregate of a period, that the interval holds. An interval without any position (no value,
// TO before FROM) has one slot without data. Throws vapp::DbError when the archive read fails.
void ReadSlots(vapp::volmora& data, const celldef& link, uint32_t from, uint32_t to, std::vector<Slot>& slots,
               int* n, FillLog& log);

// One pass over every parameter link; `data` is open on "Volmora". `current_sheet` holds the
// sheet last selected (0: none) and is kept up to date. Adds the value positions read to
// *count. A link that cannot be filled (no such parameter, its FROM marker not found, a failed
// archive read) is logged and, with the settings' mark_bad_links, shows why in its cell in its
// no-data colour; the other links are filled all the same. The number of such links (the first
// one's reason in log.failure).
int ParameterPass(vsheet::Spreadsheet& book, FillTables& tables, vapp::volmora& data, FillLog& log,
                   int* current_sheet, int* count);

}  // namespace kalvor
