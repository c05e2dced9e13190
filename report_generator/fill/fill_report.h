// FillReport: turns an opened template into a report through the spreadsheet facade. It
// collects the links, resolves the parameter links on the chosen server, fixes the moments of
// the time markers, reads the archive values of every parameter link into its cells (again
// after each re-poll that asks for it) and fills the property and query links.
#pragma once

#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// 1 filled; 0 when the fill failed: the links could not be collected or resolved, the data
// database could not be opened, or the fill stopped early after a logged error (a marker not
// found, a failed archive read, a database error of the property or query links). What was
// written before an early stop stays in the workbook. The facade's own errors are raised.
int FillReport(vsheet::Spreadsheet& book, const FillSettings& settings, FillTables& tables);

}  // namespace kalvor
