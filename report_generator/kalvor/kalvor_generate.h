// One report run: the template into a temporary workbook, the office program, macros, the fill
// (with its re-poll), the write-back, protection, saving, the XLS copy and the HTML export; and
// the expansion of output paths by the labels of the time markers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// Result codes of a run (the process's exit code in command-line mode).
enum RunCode : int {
  kProduced = 1,
  kProducedWithErrors = 2,  // produced, but links that could not be filled show their errors in
                            // their cells

  kVerifyDbFailed = 10,
  kNoTemplate = -6,        // the FROMFILE copy failed, or no TB_Reports row
  kBadMedia = -7,          // TB_Reports.Media neither EXCEL nor XLS
  kBadType = -8,           // TB_Reports.Type neither 1 nor 2
  kTemplateFailed = -9,    // any other failure while the template is read
  kFillFailed = -10,
  kCopyFailed = -11,       // the XLS copy could not be written
  kOfficeFailed = -12,     // the office failed the run (not started, workbook not opened, an
                           // automation error, the HTML export)
  kSaveFailed = -13,       // the filled workbook could not be saved: no XLS copy is written
};

// Makes the facade for `useCalc` (1 Calc, 0 Excel); may throw when the office cannot be made.
using OfficeFactory = std::function<std::unique_ptr<vsheet::Spreadsheet>(uint32_t useCalc)>;
// Replaces the office (tests); nullptr restores the real one.
void SetOfficeFactory(OfficeFactory factory);

struct GenerateRequest {
  int rid = 0;
  std::string template_file;  // "" reads TB_Reports
  std::string html, xls;      // "" none
  std::string run0, run;      // macros; "" none
  bool view = false;
  bool window = false;  // the splash window: there is none here, the status goes to a terminal
  // The DT<n>= dates for the time markers: marker number and mark.
  std::vector<std::pair<int, uint32_t>> dates;
};

// Runs the report with the program's arguments (Args()): a RunCode. The run's link tables go to
// `*tables` when it is given (the web page lists the markers that were used).
int GenerateReport(const GenerateRequest& request, FillTables* tables = nullptr);

// The template of report `rid` from TB_Reports into `file`; its type (1 template, 2 finished
// report) in *type. 1, or kNoTemplate, kBadMedia, kBadType, kTemplateFailed.
int LoadFromVolmora(int rid, int* type, const std::string& file);

// The output path with each "$DT<n>" replaced by the label of time marker n (removed when there
// is none) and every other "$" by "_"; in the file name the characters ! @ % ^ & : ; " ' become
// "_". A label cannot leave the folder: its path separators become "_" too. The folder is
// created. The expanded path.
std::string ExpandOutPath(const std::string& path, const std::vector<dtrec>& markers);

}  // namespace kalvor
