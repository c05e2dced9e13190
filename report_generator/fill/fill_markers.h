// The time markers of a report fill: the moment of every marker (the command line's date for
// its number, else the current time, reduced to the start of its period, and written into its
// cell; a marker that is not asked takes the date its own cell computes) and the label of every
// marker for output paths.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/variant.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// Sets Mark, Moment and Label of every marker. `current_sheet` as in ParameterPass.
void SetMarkerMoments(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);

// The mark of an OLE date read as local time (0 when it has none).
uint32_t OleDateToMark(double date);

// A cell value as a marker label: a text as it stands, anything else as a date and time in the
// default representation of the user's locale.
std::string MarkerLabel(const vauto::Variant& value);

// A mark's local time in the default representation of the user's locale ("%c").
std::string LocalTimeText(uint32_t mark);

}  // namespace kalvor
