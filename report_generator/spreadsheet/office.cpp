// xOffice: the facade chooses its side at construction and forwards every operation to it.
#include "report_generator/spreadsheet/office.h"

#include <cstdio>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/office_sides.h"

namespace vsheet {

xOffice::xOffice(uint32_t use_calc, LogFn log) : useCalc(use_calc) {
  if (!log) {
    log = [](int level, const std::string& text) { std::fprintf(stderr, "xOffice(%d): %s\n", level, text.c_str()); };
  }
  if (useCalc) {
    side = MakeCalcSide(log, &started, &officeName, &calc);
  } else {
    officeName = "Excel";
    side = MakeExcelSide(log);
    started = true;
  }
}

xOffice::~xOffice() {
  started = false;
  side.reset();
}

void xOffice::Flush() { FlushCalcSide(side.get()); }

int xOffice::OfficePid() const { return calc ? calc->Process().Pid() : -1; }

}  // namespace vsheet
