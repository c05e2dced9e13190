// The report fill's tests: a configuration and archive on both database engines, templates in
// the in-memory test workbook, the fill's log kept for the checks, local time in a fixed zone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/archive/tests/archive_fixture.h"
#include "report_generator/fill/fill_report.h"
#include "report_generator/spreadsheet/test_workbook.h"
#include "tests/support/time_zone.h"

namespace kalvor::filltest {

// The test workbook with counts of the calls that reach it.
class CountingWorkbook : public vsheet::TestWorkbook {
 public:
  int values = 0, colours = 0, inserts = 0, selects = 0;
  std::vector<std::string> coloured;
  void SetValue(const std::string& cell, const vauto::Variant& value) override {
    ++values;
    TestWorkbook::SetValue(cell, value);
  }
  void SetColor(const std::string& cell, uint32_t colour) override {
    ++colours;
    coloured.push_back(cell);
    TestWorkbook::SetColor(cell, colour);
  }
  void InsertCell(int row, int column) override {
    ++inserts;
    TestWorkbook::InsertCell(row, column);
  }
  void SelectSheet(int n) override {
    ++selects;
    TestWorkbook::SelectSheet(n);
  }
};

// Local time of the tests: central Europe with its summer time.
using testing_support::Local;

class FillTest : public dbtest::ArchiveTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Configuration rows.
  void Device(int devid, int devnum, const std::string& serial);
  void Parameter(uint32_t oid, int devid, int memind, int period, int calc = 0);
  void Property(int devid, const std::string& key, const std::string& value);
  // Archive values, written at once.
  void Values(uint32_t oid, const std::vector<std::pair<int64_t, double>>& values);
  // Values every `step` seconds from `from` while before `to`, value = first + index.
  void Series(uint32_t oid, int64_t from, int64_t to, int step, double first = 1);

  // Template cells: sheets are added in order and numbered from 1.
  int Sheet(const std::string& name);
  void Comment(int sheet, int row, int column, const std::string& text);
  void Put(int sheet, int row, int column, const vauto::Variant& value);
  vauto::Variant At(int sheet, int row, int column);
  uint32_t Colour(int sheet, int row, int column);

  // Runs the fill.
  int Fill();
  // Whether a log line of the level holds the text; how many lines hold it.
  bool Logged(int level, const std::string& text) const;
  int LogCount(const std::string& text) const;
  std::string LogText() const;

  testing_support::ZoneGuard zone_{testing_support::kZoneCet};
  int cnf = 0, data = 0;
  CountingWorkbook book;
  FillSettings settings;
  FillTables tables;
  std::vector<std::pair<int, std::string>> log;
};

}  // namespace kalvor::filltest
