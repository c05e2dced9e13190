// xOffice: the facade chooses its side at construction and forwards every operation to it.
#include "report_generator/spreadsheet/office.h"

#include <cstdio>

#include "report_generator/spreadsheet/office_calc.h"
#include "report_generator/spreadsheet/office_sides.h"

namespace vsheet {

// Builds one side, Excel or Calc, and keeps it in `side`, through which the operations common to
// both run. `calc` is a second, non-owning pointer to the same object, set only for Calc; the
// document window operations go through it, and a null there is how they know that they are on
// Excel. When Calc fails to start, `side` still holds an object, and `started` tells the
// difference.
xOffice::xOffice(uint32_t use_calc, const OfficeOptions& options, LogFn log) : useCalc(use_calc) {
  if (!log) {
    log = [](int level, const std::string& text) { std::fprintf(stderr, "xOffice(%d): %s\n", level, text.c_str()); };
  }
  if (!useCalc) {
    officeName = "Excel";
    side = MakeExcelSide(log);
    started = true;
    return;
  }
  std::unique_ptr<CalcSide> calc_side;
  if (options.visible && OfficeProcess::HasWindows(options.program)) {
    calc_side = MakeCalcSide(log, options, &started);
    visible = started;
  }
  if (!started) {
    OfficeOptions headless = options;
    headless.visible = false;
    // The failed visible side goes before the headless one is made; the assignment alone would
    // destroy it only after the second start.
    calc_side.reset();
    calc_side = MakeCalcSide(log, headless, &started);
  }
  if (started) officeName = calc_side->OfficeName().substr(0, 63);
  calc = calc_side.get();
  side = std::move(calc_side);
}

xOffice::~xOffice() {
  started = false;
  // `calc` points into the object that `side` owns, so it is cleared first.
  calc = nullptr;
  side.reset();
}

void xOffice::Flush() {
  if (calc) calc->Flush();
}

CalcApp* xOffice::Calc() const { return calc ? &calc->calc : nullptr; }

int xOffice::OfficePid() const { return calc ? calc->calc.Process().Pid() : -1; }

CalcSide& xOffice::CalcOnly(const char* what) const {
  if (!calc) throw SpreadsheetError(std::string(what) + " is not available in Excel");
  return *calc;
}

bool xOffice::HasWorkbook() const { return calc && calc->HasWorkbook(); }

void xOffice::Close() {
  if (HasWorkbook()) calc->CloseDocument();
}

void xOffice::Print(const std::string& file) { CalcOnly("Print").Print(file); }

CellPlace xOffice::ActiveCell() { return CalcOnly("ActiveCell").ActiveCell(); }

void xOffice::ActivateCell(const CellPlace& cell) { CalcOnly("ActivateCell").ActivateCell(cell); }

void xOffice::SetCommentHeight(const std::string& cell, int height) {
  CalcOnly("SetCommentHeight").SetCommentHeight(cell, height);
}

void xOffice::ShowPrintPreview() { CalcOnly("ShowPrintPreview").RunCommand(".uno:PrintPreview"); }

void xOffice::ShowPageSetup() { CalcOnly("ShowPageSetup").RunCommand(".uno:PageFormatDialog"); }

}  // namespace vsheet
