// The spreadsheet facade: what the report generator, the template editor and the trend viewer
// ask of a workbook, whichever office program holds it. `xOffice` (office.h) serves it from
// Calc or from Excel; `TestWorkbook` (test_workbook.h) serves it from memory for fast tests of
// the programs above it.
//
// Conventions
// - Cell names are A1 names ("B3", "$B$3") or A1 ranges ("A1:C5"); row and column arguments are
//   1-based; sheets are numbered from 1.
// - Values travel as automation variants (vauto::Variant): numbers (VT_R8), texts (VT_BSTR),
//   dates (VT_DATE, written as their day count), empty (VT_EMPTY).
// - A failed office call throws SpreadsheetError with the office side's error text (Calc: the
//   text `LastErrorText` then holds, e.g. `IDispatch::Invoke("getByIndex"=00000003) failed w/err
//   0x80020009`). Operations a side does not have return at once (see each member).
// - Everything is called on one thread, the one that created the object. Events from the office
//   are queued and handed to the sink on that thread by `DispatchEvents`.
//
// The comment walk, as the link scanner uses it:
//   for (int s = 1; s <= book.GetSheetCount(); ++s) {
//     book.SelectSheet(s);
//     for (bool more = book.FindFirstComment(); more; more = book.FindNextComment())
//       use(book.GetSheetName(), book.GetCommentCellRC(), book.GetCommentCellA1(),
//           book.GetCommentText());
//   }
// Each commented cell of the sheet is visited once; "R3C2" and "$B$3" name cell B3.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/com/variant.h"

namespace vsheet {

// A failed call of the office program, with its text.
class SpreadsheetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// File formats of SaveAs, numbered as the Excel object model numbers them.
enum FileFormat : int {
  kFormatHtml = 44,   // xlHtml: HTML page of the workbook
  kFormatXls = 56,    // xlExcel8: Excel 97 workbook (.xls)
  kFormatXlsx = 51,   // xlOpenXMLWorkbook (.xlsx)
  kFormatOds = 60,    // xlOpenDocumentSpreadsheet (.ods)
};

// Horizontal alignment of cells (Excel's constants).
enum HAlign : int { kAlignGeneral = 1, kAlignLeft = -4131, kAlignCenter = -4108, kAlignRight = -4152 };

// What the office reports about the workbook, delivered by DispatchEvents.
struct SpreadsheetEvent {
  enum Kind { kWorkbookOpened, kSheetChanged } kind;
  std::string detail;  // the workbook's path for kWorkbookOpened
};

class Spreadsheet {
 public:
  virtual ~Spreadsheet() = default;

  // The office program was reached (false: nothing else may be called but LastErrorText).
  virtual bool Started() const = 0;
  // "Excel", the office's product name for Calc, "TestWorkbook" for the test workbook.
  virtual std::string OfficeName() const = 0;
  // The office program's version text.
  virtual std::string GetVersion() = 0;

  // ---- Workbooks ----
  // Opens the workbook at `path` (backslashes become slashes in the caller's string); `hidden`
  // nonzero keeps its window hidden. False with LastErrorText set when none could be opened.
  virtual bool OpenWorkbook(std::string& path, int hidden) = 0;
  // A new empty workbook with one sheet (the trend viewer's export).
  virtual void NewWorkbook() = 0;
  // Stores the workbook where it was opened, in its own format.
  virtual void Save() = 0;
  // Stores the workbook to `path` in `format` (FileFormat). Calc stores xls for a number it
  // does not know.
  virtual void SaveAs(const std::string& path, int format) = 0;
  // Excel: closes the workbook without saving; Calc: nothing.
  virtual void CloseWorkbook() = 0;
  // Excel: closes every workbook; Calc: nothing.
  virtual void CloseWorkbooks() = 0;

  // ---- Sheets ----
  virtual int GetSheetCount() = 0;
  virtual void SelectSheet(int n) = 0;  // 1-based
  virtual std::string GetSheetName() = 0;

  // ---- Comments of the current sheet ----
  virtual bool FindFirstComment() = 0;
  virtual bool FindNextComment() = 0;
  virtual std::string GetCommentCellRC() = 0;  // "R3C2"
  virtual std::string GetCommentCellA1() = 0;  // "$B$3"
  virtual std::string GetCommentText() = 0;
  // The comment of one cell; empty when it has none.
  virtual std::string GetComment(const std::string& cell) = 0;
  // Replaces the comment of one cell (an empty text removes it); `visible` false hides it.
  virtual void SetComment(const std::string& cell, const std::string& text, bool visible) = 0;
  // Whether the comment of the cell is shown (false when hidden or absent).
  virtual bool IsCommentVisible(const std::string& cell) = 0;
  // Excel: removes the comments of every sheet; Calc: nothing. Result 0.
  virtual int ClearComments() = 0;

  // ---- Cells of the current sheet ----
  // The cell's value: a number, a text, or empty for an empty cell (a formula gives its result).
  virtual vauto::Variant GetValue(const std::string& cell) = 0;
  // A text value is written as text, anything else as a number.
  virtual void SetValue(const std::string& cell, const vauto::Variant& value) = 0;
  // The cell's formula ("=A1+1"), or its constant as text.
  virtual std::string GetFormula(const std::string& cell) = 0;
  virtual void SetFormula(const std::string& cell, const std::string& formula) = 0;
  // Writes a whole array (bounds 0, dimension 1 = rows) into the range in one call. Ranges
  // written one after another that touch (the next rows below, or the next columns to the right,
  // of the same width) may be gathered into one write that reaches the office before any other
  // call; a failure of that write is raised by the call that sends it.
  virtual void SetRangeValues(const std::string& range, const vauto::SafeArray& values) = 0;
  // Font colour (0x00BBGGRR) of a cell or range; a failure is logged, never raised.
  virtual void SetColor(const std::string& cell, uint32_t colour) = 0;
  // Inserts one cell at (row, column) moving the cells below down.
  virtual void InsertCell(int row, int column) = 0;
  // Column width (in characters, as Excel counts it) of the columns of `columns` ("B:Z").
  virtual void SetColumnWidth(const std::string& columns, double width) = 0;
  virtual void SetHorizontalAlignment(const std::string& range, int align) = 0;
  virtual void SetShrinkToFit(const std::string& range, bool shrink) = 0;
  // Text rotation in degrees (90: upwards).
  virtual void SetOrientation(const std::string& range, int degrees) = 0;

  // ---- Program ----
  // Excel: recalculates; Calc: nothing.
  virtual void Calculate() = 0;
  // Excel: runs the macro and gives its result; Calc: runs nothing, gives the integer 0.
  virtual vauto::Variant RunMacro(const std::string& name) = 0;
  // Protects (unprotects) every sheet with the password. Result 1.
  virtual int ProtectAll(const std::string& password) = 0;
  virtual int UnprotectAll(const std::string& password) = 0;
  // Whether the current sheet is protected.
  virtual bool IsSheetProtected() = 0;
  virtual void SetUserControl(bool flag) = 0;    // Excel only
  virtual void SetDisplayAlerts(bool flag) = 0;  // Excel only; failures logged
  virtual void Quit() = 0;                       // Excel only
  virtual void ReleaseObjects() = 0;             // Excel only
  // Text of the last failure ("OK" on Calc after a successful call).
  virtual std::string LastErrorText() const = 0;

  // ---- Events ----
  using EventSink = std::function<void(const SpreadsheetEvent&)>;
  virtual void SetEventSink(EventSink sink) = 0;
  // A descriptor that becomes readable while events wait (-1: this side has none).
  virtual int EventFd() const = 0;
  // Hands the waiting events to the sink, on the calling thread. Returns how many.
  virtual int DispatchEvents() = 0;
};

}  // namespace vsheet
