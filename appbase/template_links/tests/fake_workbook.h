// Test doubles of the link scanner's surroundings: a workbook held in memory and a prompter
// that answers from a script and records every question.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "appbase/template_links/link_workbook.h"

namespace vlinks::testing_doubles {

class FakeWorkbook : public LinkWorkbook {
 public:
  struct Sheet {
    std::string name;
    std::map<std::pair<int, int>, std::string> comments;  // (row, column) -> text; row-major order
  };

  // Adds a sheet; its 1-based number.
  int AddSheet(const std::string& name);
  void SetComment(int sheet, int row, int column, const std::string& text);
  // The comment of a cell, "" when there is none.
  std::string CommentAt(const std::string& sheet, int row, int column) const;
  bool HasComment(const std::string& sheet, int row, int column) const;

  int SheetCount() override;
  std::string SheetName(int sheet) override;
  std::vector<CellComment> Comments(int sheet) override;
  void ShowCell(const std::string& sheet, int row, int column) override;
  void DeleteComment(const std::string& sheet, int row, int column) override;
  void ReplaceComment(const std::string& sheet, int row, int column, const std::string& text) override;
  void UnprotectSheets() override;
  void ProtectSheets() override;

  // What the code under test did.
  std::vector<std::string> shown;   // "Sheet!R3C2" per ShowCell
  std::vector<std::string> events;  // "unprotect", "replace Sheet!R3C2", "protect", "delete Sheet!R3C2"
  bool protected_ = true;
  bool protected_during_replace = false;
  // When set, ReplaceComment throws (a spreadsheet call that fails).
  bool fail_replace = false;

 private:
  Sheet& Find(const std::string& sheet);
  std::vector<Sheet> sheets_;
};

class ScriptedPrompter : public LinkPrompter {
 public:
  struct Question {
    Buttons buttons;
    Icon icon;
    std::string caption, text;
  };
  // Answers given in turn; an unscripted question fails the test and answers Cancel.
  std::deque<Answer> answers;
  std::vector<Question> asked;
  std::vector<std::string> errors;

  Answer Ask(Buttons buttons, Icon icon, const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& text) override;
};

}  // namespace vlinks::testing_doubles
