// The two sides of xOffice, each a whole Spreadsheet: Calc over CalcApp, Excel over late-bound
// calls. Only office.cpp makes them.
#pragma once

#include <memory>

#include "report_generator/spreadsheet/office.h"

namespace vsheet {

// The Calc side of the office that `options` start; *started when the office was reached.
std::unique_ptr<CalcSide> MakeCalcSide(const OfficeLog& log, const OfficeOptions& options, bool* started);
// The Excel side; raises vauto::ComError when "Excel.Application" cannot be created.
std::unique_ptr<Spreadsheet> MakeExcelSide(const OfficeLog& log);

}  // namespace vsheet
