// The in-memory workbook and the scripted prompter of the link tests.
#include "appbase/template_links/tests/fake_workbook.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vlinks::testing_doubles {

namespace {
// Stands in for a real workbook and a real user in tests. The workbook keeps comments per sheet
// and logs changes and protection switches in events, so a test can check their order as well as
// the final state; shown cells go to a separate list. The prompter replays prepared answers and
// records what was asked. Sheet numbers are 1-based as in the interface, while the vector behind
// them starts at 0.
std::string Cell(const std::string& sheet, int row, int column) {
  return sheet + "!R" + std::to_string(row) + "C" + std::to_string(column);
}
}  // namespace

int FakeWorkbook::AddSheet(const std::string& name) {
  sheets_.push_back({name, {}});
  // The size after the insertion is the 1-based number of the new sheet.
  return static_cast<int>(sheets_.size());
}

void FakeWorkbook::SetComment(int sheet, int row, int column, const std::string& text) {
  // at() throws std::out_of_range for a sheet number that does not exist, including 0.
  sheets_.at(static_cast<size_t>(sheet - 1)).comments[{row, column}] = text;
}

FakeWorkbook::Sheet& FakeWorkbook::Find(const std::string& sheet) {
  for (auto& s : sheets_) {
    if (s.name == sheet) return s;
  }
  // The workbook calls that take a sheet name fail by exception on an unknown one, as the
  // interface prescribes.
  throw std::runtime_error("no sheet " + sheet);
}

// Returns an empty text for an unknown sheet, a cell without a comment and an empty comment alike;
// HasComment tells the last one apart.
std::string FakeWorkbook::CommentAt(const std::string& sheet, int row, int column) const {
  for (const auto& s : sheets_) {
    if (s.name != sheet) continue;
    auto it = s.comments.find({row, column});
    return it == s.comments.end() ? std::string() : it->second;
  }
  return {};
}

bool FakeWorkbook::HasComment(const std::string& sheet, int row, int column) const {
  for (const auto& s : sheets_) {
    if (s.name == sheet) return s.comments.count({row, column}) != 0;
  }
  return false;
}

int FakeWorkbook::SheetCount() { return static_cast<int>(sheets_.size()); }

std::string FakeWorkbook::SheetName(int sheet) { return sheets_.at(static_cast<size_t>(sheet - 1)).name; }

std::vector<CellComment> FakeWorkbook::Comments(int sheet) {
  std::vector<CellComment> out;
  for (const auto& [cell, text] : sheets_.at(static_cast<size_t>(sheet - 1)).comments) {
    out.push_back({cell.first, cell.second, text});
  }
  return out;
}

void FakeWorkbook::ShowCell(const std::string& sheet, int row, int column) {
  // Called only for its exception on an unknown sheet, before anything is recorded.
  Find(sheet);
  shown.push_back(Cell(sheet, row, column));
}

void FakeWorkbook::DeleteComment(const std::string& sheet, int row, int column) {
  // Erasing a missing comment does nothing, yet the event is still logged.
  Find(sheet).comments.erase({row, column});
  events.push_back("delete " + Cell(sheet, row, column));
}

void FakeWorkbook::ReplaceComment(const std::string& sheet, int row, int column, const std::string& text) {
  // The simulated refusal comes before any change, so neither the comment nor events is touched.
  if (fail_replace) throw std::runtime_error("the spreadsheet refused the comment");
  // Remembers that a write happened under protection, even if the sheets are unprotected later.
  if (protected_) protected_during_replace = true;
  Find(sheet).comments[{row, column}] = text;
  events.push_back("replace " + Cell(sheet, row, column));
}

void FakeWorkbook::UnprotectSheets() {
  protected_ = false;
  events.push_back("unprotect");
}

void FakeWorkbook::ProtectSheets() {
  protected_ = true;
  events.push_back("protect");
}

Answer ScriptedPrompter::Ask(Buttons buttons, Icon icon, const std::string& caption, const std::string& text) {
  asked.push_back({buttons, icon, caption, text});
  if (answers.empty()) {
    // ADD_FAILURE marks the test failed but does not stop it, so an answer must still be returned.
    ADD_FAILURE() << "unscripted question: " << caption << " / " << text;
    return Answer::kCancel;
  }
  // Answers are used up in the order they were queued, one per question.
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

void ScriptedPrompter::ShowError(const std::string& text) { errors.push_back(text); }

}  // namespace vlinks::testing_doubles
