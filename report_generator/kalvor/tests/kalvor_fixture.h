// The report generator's tests: a test installation on both database engines with devices of the
// core's simulator, templates stored in TB_Reports, the run settings of a fresh process, the
// in-memory test workbook as the office (or the real program and Calc), local time in a fixed zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/core/drivers/tests/driver_fixture.h"
#include "report_generator/kalvor/kalvor_generate.h"
#include "report_generator/spreadsheet/test_workbook.h"
#include "tests/support/time_zone.h"

namespace kalvor::test {

// The mark of a local reading.
inline uint32_t Local(int year, int month, int day, int hour = 0, int minute = 0) {
  return static_cast<uint32_t>(testing_support::Local(year, month, day, hour, minute));
}

// A template sheet of the test workbook.
struct SheetBuilder {
  vsheet::TestSheet sheet{"Sheet1", {}, false, {}, {}};
  SheetBuilder& Comment(int row, int column, const std::string& text) {
    auto& c = sheet.cells[{row, column}];
    c.has_comment = true;
    c.comment = text;
    return *this;
  }
  SheetBuilder& Put(int row, int column, const vauto::Variant& value) {
    sheet.cells[{row, column}].value = value;
    return *this;
  }
};

// Forgets the run settings of the process (each test is a fresh run of the program).
void ResetRun();

class KalvorTest : public dbtest::DriverDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores a template (a test workbook, or the bytes of a file) in TB_Reports.
  void StoreTemplate(int rid, const vsheet::TestBook& book, int type = 1, const std::string& media = "XLS",
                     const std::string& run_cmd = "", int parent = 0, const std::string& name = "Report");
  void StoreTemplateFile(int rid, const std::string& file, int type, const std::string& media,
                         const std::string& run_cmd, int parent, const std::string& name);
  // The Kalvor log of the installation.
  std::string KalvorLog() const;
  // Files in the folder whose names begin with the prefix.
  static int FilesLike(const std::string& folder, const std::string& prefix);

  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
};

}  // namespace kalvor::test
