// The report generator's write-back: after the workbook is calculated, the cells below each
// write-back link (a value and, to its right, its time) are written into the parameter's archive
// on the chosen server by the fill's write-back (report_generator/fill/fill_writeback.h) with the
// generator's rules: a column ends at its first empty value, at a value that is no number
// (logged) and at a date of 1970 or earlier; the values carry attribute word 3; a periodic
// parameter's value at the end of the hour that the clock repeats in autumn is split over both
// hours.
#pragma once

#include "report_generator/fill/fill_tables.h"
#include "report_generator/fill/fill_writeback.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// The rules of the report generator's write-back.
WriteBackRules GeneratorWriteBackRules();

// Writes the values of every write-back link: 1, or 0 when the archive could not take them
// (logged). Not run for a web request.
int Write2Volmora(vsheet::Spreadsheet& book, const FillTables& t);

}  // namespace kalvor
