// The report fill's test fixture.
#include "report_generator/fill/tests/fill_fixture.h"

#include "report_generator/spreadsheet/cell_names.h"

namespace kalvor::filltest {

// Gives a fill test its surroundings: configuration rows go in through `cnf`, archive values
// through `data`, and the template is built in an in-memory book that starts without sheets. A
// test inserts its rows, makes a sheet before placing anything on it, runs the collection or the
// whole fill, and then reads cells and log lines back. The log is captured in `log`, and the clock
// stands still at 17 May 2024, 10:20, so results do not depend on the day of the run.
void FillTest::SetUp() {
  ArchiveTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  cnf = Open("VolmoraCNF");
  data = Open("Volmora");
  book.Book().sheets.clear();
  settings.log = [this](int level, const std::string& text) { log.emplace_back(level, text); };
  settings.now = [] { return static_cast<uint32_t>(Local(2024, 5, 17, 10, 20)); };
}

void FillTest::TearDown() { ArchiveTest::TearDown(); }

void FillTest::Device(int devid, int devnum, const std::string& serial) {
  Exec(cnf, "INSERT INTO TB_Devices (DevId, DevNum, Name, SerialNumb) VALUES (" + std::to_string(devid) + ", " +
                std::to_string(devnum) + ", 'Device " + std::to_string(devid) + "', " + SqlQuote(serial) + ")");
}

void FillTest::Parameter(uint32_t oid, int devid, int memind, int period, int calc) {
  Exec(cnf, "INSERT INTO TB_Objects (ObjId, Name, DevId, MemInd, Period, Calc) VALUES (" + std::to_string(oid) +
                ", 'P" + std::to_string(oid) + "', " + std::to_string(devid) + ", " + std::to_string(memind) + ", " +
                std::to_string(period) + ", " + std::to_string(calc) + ")");
}

void FillTest::Property(int devid, const std::string& key, const std::string& value) {
  // The row's Id is offset from the device's: device 1 is stored as 268435457.
  Exec(cnf, "INSERT INTO TB_Prop (Id, PrpKey, PrpVal) VALUES (" + std::to_string(devid + 0x10000000) + ", " +
                SqlQuote(key) + ", " + SqlQuote(value) + ")");
}

void FillTest::Values(uint32_t oid, const std::vector<std::pair<int64_t, double>>& values) {
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with fewer
  // values.
  for (const auto& [t, v] : values) ASSERT_EQ(ODBC_Add2Trend2(data, oid, static_cast<uint32_t>(t), v, 0), 1);
  ASSERT_GE(ODBC_FlushTrend(data), 0) << Error(data);
}

void FillTest::Series(uint32_t oid, int64_t from, int64_t to, int step, double first) {
  std::vector<std::pair<int64_t, double>> v;
  // `to` itself is excluded: a day at step 1800 gives 48 values, each one greater than the one
  // before. The step must be positive, or the loop does not end.
  for (int64_t t = from; t < to; t += step) v.emplace_back(t, first + static_cast<double>(v.size()));
  Values(oid, v);
}

int FillTest::Sheet(const std::string& name) {
  book.Book().sheets.push_back(vsheet::TestSheet{name, {}, false, {}, {}});
  // The new size serves as the sheet's 1-based number, which the cell helpers turn back into an
  // index.
  return static_cast<int>(book.Book().sheets.size());
}

void FillTest::Comment(int sheet, int row, int column, const std::string& text) {
  // A sheet number that does not exist throws, while a missing cell is created.
  auto& cell = book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells[{row, column}];
  cell.has_comment = true;
  cell.comment = text;
}

void FillTest::Put(int sheet, int row, int column, const vauto::Variant& value) {
  book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells[{row, column}].value = value;
}

vauto::Variant FillTest::At(int sheet, int row, int column) {
  auto& cells = book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells;
  // Looked up with find, so that reading a cell does not create it; an absent one reads as an
  // empty value.
  auto it = cells.find({row, column});
  return it == cells.end() ? vauto::Variant() : it->second.value;
}

uint32_t FillTest::Colour(int sheet, int row, int column) {
  auto& cells = book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells;
  auto it = cells.find({row, column});
  return it == cells.end() ? 0 : it->second.colour;
}

int FillTest::Fill() { return FillReport(book, settings, tables); }

bool FillTest::Logged(int level, const std::string& text) const {
  for (const auto& [l, t] : log) {
    if (l == level && t.find(text) != std::string::npos) return true;
  }
  return false;
}

int FillTest::LogCount(const std::string& text) const {
  int n = 0;
  // Counts lines, not occurrences, and at every level.
  for (const auto& [l, t] : log) n += t.find(text) != std::string::npos;
  return n;
}

std::string FillTest::LogText() const {
  std::string out;
  for (const auto& [l, t] : log) out += std::to_string(l) + " " + t + "\n";
  return out;
}

}  // namespace kalvor::filltest
