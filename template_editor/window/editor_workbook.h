// The workbook of the open template, held in Calc: open and close, the active cell and its
// comment or formula, the sheets' protection, storing, printing and the office's events. The
// office is the spreadsheet facade's own (report_generator/spreadsheet), in which the template
// store opens the workbook; cells are 1-based.
#pragma once

#include <memory>
#include <string>

#include "report_generator/spreadsheet/office.h"

namespace tavrin {

// A cell of the workbook.
struct CellRef {
  std::string sheet;
  int row = 0, column = 0;  // 1-based; 0 when there is none
  std::string A1() const;   // "B3"
};

class EditorWorkbook {
 public:
  // Starts the office as `options` say (Started() false when it could not). With
  // `options.visible` the office shows its window of the workbook where it can (an office built
  // with windows, on a display); otherwise, and when that start fails, it runs headless.
  explicit EditorWorkbook(const vsheet::OfficeOptions& options = {});
  ~EditorWorkbook();
  EditorWorkbook(const EditorWorkbook&) = delete;
  EditorWorkbook& operator=(const EditorWorkbook&) = delete;

  bool Started() const { return office_->Started(); }
  // Whether the office shows its windows.
  bool Visible() const { return office_->Visible(); }
  std::string ErrorText() const { return office_->LastErrorText(); }
  vsheet::xOffice& Office() { return *office_; }

  // Whether a workbook is open in the office.
  bool IsOpen() const;
  void Close();
  // Stores the workbook to `path` as a workbook file of its kind by extension (.xlsx, .ods,
  // else .xls), or as HTML with kFormatHtml.
  void StoreTo(const std::string& path, int format);

  // The active cell (the top-left cell of the selection); throws when it cannot be read.
  CellRef ActiveCell();
  // Makes `cell` the active cell on its sheet.
  void Select(const CellRef& cell);
  std::string CellComment(const CellRef& cell);
  // Replaces the cell's comments by one hidden comment with `text`; `tall` gives its shape
  // the height of 150 points.
  void SetCellComment(const CellRef& cell, const std::string& text, bool tall);
  std::string CellFormula(const CellRef& cell);
  void SetCellFormula(const CellRef& cell, const std::string& formula);
  vauto::Variant CellValue(const CellRef& cell);

  // Protect or unprotect every sheet with `key`.
  void Protect(const std::string& key);
  void Unprotect(const std::string& key);
  bool SheetProtected(int sheet);

  // Calc's HTML page of the workbook's sheets, written to `path` (the document stays as it is).
  void RenderSheets(const std::string& path);

  void PrintPreview();
  // Prints the active sheet and waits until the office has handed it on: to the office's
  // default printer, or into `file` (the printer's output: PostScript or PDF) when one is given.
  void PrintActiveSheet(const std::string& file = {});
  void PageSetup();

  int SheetCount();
  std::string SheetName(int sheet);

 private:
  void SelectSheetByName(const std::string& name);

  std::unique_ptr<vsheet::xOffice> office_;
};

}  // namespace tavrin
