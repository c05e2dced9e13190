// What the link scanner and the link check need of an open workbook, and how they ask the user.
// The spreadsheet facade implements the workbook side with a thin adapter; the template editor
// implements the prompter with its message boxes (a batch run answers without showing any).
#pragma once

#include <string>
#include <vector>

namespace vlinks {

// One commented cell.
struct CellComment {
  int Row = 0, Column = 0;  // 1-based
  std::string Text;         // the whole comment
};

// An open workbook. Sheets are numbered 1..SheetCount() and named uniquely; cells are 1-based.
// A failing call throws (std::exception); the scanner and the check let it through.
class LinkWorkbook {
 public:
  virtual ~LinkWorkbook() = default;
  virtual int SheetCount() = 0;
  virtual std::string SheetName(int sheet) = 0;
  // Every commented cell of the sheet once, in the workbook's search order (the order decides
  // which of two markers of the same name wins, so it must be stable).
  virtual std::vector<CellComment> Comments(int sheet) = 0;
  // Activates the sheet and selects the cell, so that the user sees it.
  virtual void ShowCell(const std::string& sheet, int row, int column) = 0;
  // Removes the cell's comments.
  virtual void DeleteComment(const std::string& sheet, int row, int column) = 0;
  // Removes the cell's comments and adds one comment with `text` (nothing else is changed).
  virtual void ReplaceComment(const std::string& sheet, int row, int column, const std::string& text) = 0;
  // Lifts and restores the protection of every sheet (with the user's password, which the
  // workbook side knows).
  virtual void UnprotectSheets() = 0;
  virtual void ProtectSheets() = 0;
};

enum class Buttons { kOk, kOkCancel, kYesNoCancel };
enum class Icon { kNone, kQuestion };
enum class Answer { kOk, kCancel, kYes, kNo };

// The modal questions of the scanner and the check, owned by the editor's main window.
class LinkPrompter {
 public:
  virtual ~LinkPrompter() = default;
  virtual Answer Ask(Buttons buttons, Icon icon, const std::string& caption, const std::string& text) = 0;
  // The program's standard error box (a database failure, for instance).
  virtual void ShowError(const std::string& text) = 0;
};

}  // namespace vlinks
