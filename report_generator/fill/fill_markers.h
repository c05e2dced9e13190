// The time markers of a report fill: the moment of every marker (the command line's date for
// its number, else the current time, reduced to the start of its period, and written into its
// cell; a marker that is not asked takes the date its own cell computes) and the label of every
// marker for output paths. The template editor gives the asked markers its user's dates itself,
// or in a batch run lets them take the current time here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/com/variant.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// A marker's cell that holds something other than a date: "<sheet> : R<row>C<column>".
class MarkerDateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sets Mark, Moment and Label of every marker: GiveMarkerMoments, then ReadMarkerMoments.
// `current_sheet` as in ParameterPass.
void SetMarkerMoments(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);

// The asked markers (DONTASK 0): the moment of the run's date for the marker's number (the
// current time without one), written into the marker's cell.
void GiveMarkerMoments(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);

// The markers that are not asked take the date of their cells; then every marker's label.
// Throws MarkerDateError (with the settings' strict_numbers).
void ReadMarkerMoments(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);

// The date a marker's cell holds, on the current sheet: an OLE date, 0 for an empty cell.
// Anything else: `strict` throws MarkerDateError, else its number (a text's).
double MarkerCellDate(vsheet::Spreadsheet& book, const dtrec& marker, bool strict);

// The mark of an OLE date read as local time (0 when it has none).
uint32_t OleDateToMark(double date);

// A cell value as a marker label: a text as it stands, anything else as a date and time in the
// system's one form, dd.mm.yyyy HH:MM:SS (the machine's locale does not change it).
std::string MarkerLabel(const vauto::Variant& value);

// A mark's local time in the same form.
std::string LocalTimeText(uint32_t mark);

}  // namespace kalvor
