// The two sides of xOffice, each a whole Spreadsheet: Calc over CalcApp, Excel over late-bound
// calls. Only office.cpp makes them.
#pragma once

#include <memory>

#include "report_generator/spreadsheet/office.h"

namespace vsheet {

// The Calc side; started when the office was reached (`calc` is then its CalcApp).
std::unique_ptr<Spreadsheet> MakeCalcSide(const OfficeLog& log, bool* started, std::string* office_name,
                                          CalcApp** calc);
// Sends the Calc side's gathered range writes (nothing for another side).
void FlushCalcSide(Spreadsheet* side);
// The Excel side; raises vauto::ComError when "Excel.Application" cannot be created.
std::unique_ptr<Spreadsheet> MakeExcelSide(const OfficeLog& log);

}  // namespace vsheet
