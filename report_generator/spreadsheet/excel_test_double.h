// RecordingExcelDouble: a test double of the Excel application object for tests on this system,
// where no Excel exists. It answers the members of the Excel object model that the facade calls
// (Application, Workbooks, Workbook, Worksheets, Worksheet, Range, Comment, Font) over an
// in-memory workbook (TestBook; its files are the test workbook's format) and records every call
// as one line: "Range.Find(STR:\"*\", MISSING, I4:-4144, ...)", "Application.Visible=BOOL:False",
// "Worksheet.Name". Register it under "Excel.Application" with Install() for the life of a test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "report_generator/spreadsheet/test_workbook.h"

namespace vsheet {

class RecordingExcelDouble {
 public:
  RecordingExcelDouble();
  ~RecordingExcelDouble();

  // Makes "Excel.Application" create this double until the returned object goes.
  std::unique_ptr<vauto::ScopedClass> Install();

  // Every call so far, in order; Clear() forgets them.
  const std::vector<std::string>& Calls() const;
  void Clear();
  // The workbook the double holds (the one opened or added last).
  TestBook& Book();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The text a recorded call gives an argument: "STR:\"x\"", "I2:44", "I4:-4144", "R8:1.5",
// "BOOL:True", "MISSING", "EMPTY", "ARRAY:2x3", "OBJECT".
std::string RecordedArgument(const vauto::Variant& v);

}  // namespace vsheet
