// The Tavrin tests' fixture.
#include "template_editor/storage/tests/tavrin_fixture.h"

#include "platform/core/volmora.h"
#include "platform/os/installation.h"
#include "template_editor/storage/template_store.h"
#include "tests/support/temp_home.h"

namespace tavrin::test {

vlinks::Answer ScriptedUi::Ask(vlinks::Buttons buttons, vlinks::Icon, const std::string& caption, const std::string& text) {
  boxes.push_back({caption, text});
  if (!answers.empty()) {
    vlinks::Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  return buttons == vlinks::Buttons::kYesNoCancel ? vlinks::Answer::kYes : vlinks::Answer::kOk;
}

bool ScriptedUi::AskDate(const vlinks::dtdef&, int, double* moment) {
  // An empty queue plays a user who gives no date; moment is then left untouched.
  if (dates.empty()) return false;
  *moment = dates.front();
  dates.pop_front();
  return true;
}

bool ScriptedUi::Shown(const std::string& text) const {
  for (const Box& b : boxes) {
    // Part of the caption or of the text is enough, so tests can look for a key phrase alone.
    if (b.caption.find(text) != std::string::npos || b.text.find(text) != std::string::npos) return true;
  }
  return false;
}

double Ole(int year, int month, int day, int hour, int minute) {
  return Second2OleDate(static_cast<uint32_t>(Local(year, month, day, hour, minute)));
}

void TavrinTest::SetUp() {
  ArchiveTest::SetUp();
  // The base may have skipped the test or failed, and then there are no databases to open.
  if (IsSkipped() || HasFatalFailure()) return;
  cnf = Open("VolmoraCNF");
  data = Open("Volmora");
  // Starting without sheets makes the first one a test adds number 1.
  book.Book().sheets.clear();
  // Set beforehand, so temporary workbooks land in a folder the test knows and can inspect.
  session.temp_dir = Home() + "/Temp";
  ASSERT_EQ(vos::MakeFolders(session.temp_dir), 0);
  session.user_id = 7;
  session.rights = rtReports | rtTemplates | rtDataEdit;
  // A fixed clock makes the creation time of papers predictable: 17 May 2024, 10:20.
  session.now = [] { return static_cast<uint32_t>(Local(2024, 5, 17, 10, 20)); };
}

void TavrinTest::TearDown() { ArchiveTest::TearDown(); }

void TavrinTest::Device(int devid, const std::string& serial) {
  Exec(cnf, "INSERT INTO TB_Devices (DevId, DevNum, Name, SerialNumb) VALUES (" + std::to_string(devid) + ", " +
                std::to_string(devid) + ", 'Device " + std::to_string(devid) + "', " + SqlQuote(serial) + ")");
}

void TavrinTest::Parameter(uint32_t oid, int devid, int memind, int period) {
  Exec(cnf, "INSERT INTO TB_Objects (ObjId, Name, DevId, MemInd, Period) VALUES (" + std::to_string(oid) + ", 'P" +
                std::to_string(oid) + "', " + std::to_string(devid) + ", " + std::to_string(memind) + ", " +
                std::to_string(period) + ")");
}

void TavrinTest::Property(int devid, const std::string& key, const std::string& value) {
  // A device's properties are kept under its number plus an offset: device 1 uses Id 268435457.
  Exec(cnf, "INSERT INTO TB_Prop (Id, PrpKey, PrpVal) VALUES (" + std::to_string(devid + 0x10000000) + ", " +
                SqlQuote(key) + ", " + SqlQuote(value) + ")");
}

void TavrinTest::Report(int rid, int parent, int type, const std::string& name, const std::string& media,
                        const std::string& source) {
  using vcore::odbc::Param;
  const Param p[] = {Param::Int(rid), Param::Int(parent), Param::Int(type), Param::Text(name), Param::Text(media),
                     source.empty() ? Param::Null() : Param::Binary(source)};
  // The call reports failure with 0, and the text of the database error is added to the test's
  // message.
  ASSERT_NE(ODBC_ExecuteBound(cnf, "INSERT INTO TB_Reports(RepId,Parent,Type,Name,Media,Source) VALUES(?,?,?,?,?,?)",
                              p, 6),
            0)
      << Error(cnf);
}

void TavrinTest::Values(uint32_t oid, const std::vector<std::pair<int64_t, double>>& values) {
  for (const auto& [when, v] : values) ASSERT_EQ(ODBC_Add2Trend2(data, oid, static_cast<uint32_t>(when), v, 0), 1);
  // The values are flushed before the helper returns, so that a test can read them from the
  // database at once.
  ASSERT_GE(ODBC_FlushTrend(data), 0) << Error(data);
}

int TavrinTest::Sheet(const std::string& name) {
  book.Book().sheets.push_back(vsheet::TestSheet{name, {}, false, {}, {}});
  // The new size is also the number of the new sheet, as the helpers count from 1 and the vector
  // from 0.
  return static_cast<int>(book.Book().sheets.size());
}

void TavrinTest::Comment(int sheet, int row, int column, const std::string& text) {
  // Creates the cell if it isn't there yet. A sheet number out of range throws through at() and
  // doesn't touch foreign memory.
  auto& cell = book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells[{row, column}];
  cell.has_comment = true;
  cell.comment = text;
}

void TavrinTest::Put(int sheet, int row, int column, const vauto::Variant& value) {
  book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells[{row, column}].value = value;
}

vauto::Variant TavrinTest::At(int sheet, int row, int column) {
  auto& cells = book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells;
  // Looks the cell up without creating it, so reading can't change the workbook under test; a
  // missing cell gives an empty value.
  auto it = cells.find({row, column});
  return it == cells.end() ? vauto::Variant() : it->second.value;
}

uint32_t TavrinTest::Colour(int sheet, int row, int column) {
  auto& cells = book.Book().sheets.at(static_cast<size_t>(sheet - 1)).cells;
  auto it = cells.find({row, column});
  // A missing cell can't be told from one whose colour is 0.
  return it == cells.end() ? 0 : it->second.colour;
}

std::string TavrinTest::BookBytes() {
  const std::string file = Home() + "/book.bin";
  std::string error;
  // EXPECT is needed here because the fatal ASSERT works only in functions that return void.
  EXPECT_TRUE(book.Book().Write(file, &error)) << error;
  return testing_support::ReadFile(file);
}

}  // namespace tavrin::test
