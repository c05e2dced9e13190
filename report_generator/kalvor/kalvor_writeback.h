// The write-back: after the workbook is calculated, the cells below each write-back link (a
// value and, to its right, its time) are written into the parameter's archive on the chosen
// server, row by row until the first empty value.
#pragma once

#include <cstdint>

#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// Writes the values of every write-back link: 1, or 0 when the archive could not take them
// (logged). Not run for a web request.
int Write2Volmora(vsheet::Spreadsheet& book, const FillTables& t);

// Whether the local reading is 03:00 of a day whose 02:00-03:00 hour the archive holds twice
// (the autumn clock changes of 2010 to 2015): such an hour's value is split over two hours.
bool RepeatedHourEnd(int year, int month, int day, int hour, int minute, int second);

}  // namespace kalvor
