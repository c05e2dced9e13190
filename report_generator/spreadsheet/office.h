// xOffice: the spreadsheet facade over a real office program, Calc or Excel, chosen at
// construction (`useCalc` nonzero: Calc). Its operations are those of Spreadsheet
// (spreadsheet.h), where each says what it does on either side.
//
// Calc: construction starts an office of the facade's own as the options say (headless unless
// they ask for its windows) and connects to it; "not started" (no office program, no answer in
// time) leaves Started() false and raises nothing. Destruction closes the document and stops that
// office by its process id.
// Excel: construction creates "Excel.Application" through late-bound activation; where it
// cannot be created (on this system: always, unless a test registered its double) the creation
// error is raised from the constructor as vauto::ComError, as on a machine without Excel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/dispatch.h"
#include "report_generator/spreadsheet/office_options.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace vsheet {

class CalcApp;
class CalcSide;

// A cell as the user sees it: its sheet's name and its 1-based row and column.
struct CellPlace {
  std::string sheet;
  int row = 0, column = 0;
};

class xOffice : public Spreadsheet {
 public:
  // Receives the facade's log lines (level 1: warnings); by default they go to stderr.
  using LogFn = std::function<void(int level, const std::string& text)>;

  explicit xOffice(uint32_t useCalc, const OfficeOptions& options = {}, LogFn log = nullptr);
  ~xOffice() override;
  xOffice(const xOffice&) = delete;
  xOffice& operator=(const xOffice&) = delete;

  bool Started() const override { return started; }
  std::string OfficeName() const override { return officeName; }
  std::string GetVersion() override { return side->GetVersion(); }

  bool OpenWorkbook(std::string& path, int hidden) override { return side->OpenWorkbook(path, hidden); }
  void NewWorkbook() override { side->NewWorkbook(); }
  void Save() override { side->Save(); }
  void SaveAs(const std::string& path, int format) override { side->SaveAs(path, format); }
  void CloseWorkbook() override { side->CloseWorkbook(); }
  void CloseWorkbooks() override { side->CloseWorkbooks(); }

  int GetSheetCount() override { return side->GetSheetCount(); }
  void SelectSheet(int n) override { side->SelectSheet(n); }
  std::string GetSheetName() override { return side->GetSheetName(); }

  bool FindFirstComment() override { return side->FindFirstComment(); }
  bool FindNextComment() override { return side->FindNextComment(); }
  std::string GetCommentCellRC() override { return side->GetCommentCellRC(); }
  std::string GetCommentCellA1() override { return side->GetCommentCellA1(); }
  std::string GetCommentText() override { return side->GetCommentText(); }
  std::string GetComment(const std::string& cell) override { return side->GetComment(cell); }
  void SetComment(const std::string& cell, const std::string& text, bool visible) override {
    side->SetComment(cell, text, visible);
  }
  bool IsCommentVisible(const std::string& cell) override { return side->IsCommentVisible(cell); }
  int ClearComments() override { return side->ClearComments(); }

  vauto::Variant GetValue(const std::string& cell) override { return side->GetValue(cell); }
  void SetValue(const std::string& cell, const vauto::Variant& value) override { side->SetValue(cell, value); }
  std::string GetFormula(const std::string& cell) override { return side->GetFormula(cell); }
  void SetFormula(const std::string& cell, const std::string& formula) override { side->SetFormula(cell, formula); }
  void SetRangeValues(const std::string& range, const vauto::SafeArray& values) override {
    side->SetRangeValues(range, values);
  }
  void SetColor(const std::string& cell, uint32_t colour) override { side->SetColor(cell, colour); }
  void InsertCell(int row, int column) override { side->InsertCell(row, column); }
  void SetColumnWidth(const std::string& columns, double width) override { side->SetColumnWidth(columns, width); }
  void SetHorizontalAlignment(const std::string& range, int align) override {
    side->SetHorizontalAlignment(range, align);
  }
  void SetShrinkToFit(const std::string& range, bool shrink) override { side->SetShrinkToFit(range, shrink); }
  void SetOrientation(const std::string& range, int degrees) override { side->SetOrientation(range, degrees); }

  void Calculate() override { side->Calculate(); }
  vauto::Variant RunMacro(const std::string& name) override { return side->RunMacro(name); }
  int ProtectAll(const std::string& password) override { return side->ProtectAll(password); }
  int UnprotectAll(const std::string& password) override { return side->UnprotectAll(password); }
  bool IsSheetProtected() override { return side->IsSheetProtected(); }
  void SetUserControl(bool flag) override { side->SetUserControl(flag); }
  void SetDisplayAlerts(bool flag) override { side->SetDisplayAlerts(flag); }
  void Quit() override { side->Quit(); }
  void ReleaseObjects() override { side->ReleaseObjects(); }
  std::string LastErrorText() const override { return side->LastErrorText(); }

  void SetEventSink(EventSink sink) override { side->SetEventSink(std::move(sink)); }
  int EventFd() const override { return side->EventFd(); }
  int DispatchEvents() override { return side->DispatchEvents(); }

  // Sends range writes still waiting to be gathered (Calc); any other operation does it too.
  void Flush();

  // ---- The document as its user sees it: Calc only (on Excel each raises SpreadsheetError) ----
  // Whether the office shows its windows (the options asked for them and the office has them).
  bool Visible() const { return visible; }
  // Whether a workbook is open.
  bool HasWorkbook() const;
  // Closes the open workbook, dropping its changes; nothing when none is open.
  void Close();
  // Prints the active sheet and waits until the office has handed it on: to the office's
  // default printer, or into `file` (the printer's output, PostScript or PDF) when one is given.
  void Print(const std::string& file = {});
  // The active cell (the top-left cell of the selection); raises when no cell is selected.
  CellPlace ActiveCell();
  // Makes `cell` the active cell and its sheet the active sheet.
  void ActivateCell(const CellPlace& cell);
  // Gives the shape of the comment of `cell` (current sheet) the height `height` in hundredths
  // of a millimetre; nothing when the cell has no comment.
  void SetCommentHeight(const std::string& cell, int height);
  // The office's own dialogs on the document: its print preview and its page setup.
  void ShowPrintPreview();
  void ShowPageSetup();

  // For the facade's tests and benchmark, which look into the office: the Calc automation
  // object, which the facade owns (nullptr on Excel).
  CalcApp* Calc() const;
  // The office's process id (Calc; -1 for Excel or when not started).
  int OfficePid() const;

 private:
  // The Calc side; raises SpreadsheetError naming `what` on Excel.
  CalcSide& CalcOnly(const char* what) const;

  std::unique_ptr<Spreadsheet> side;  // the Calc or the Excel side
  CalcSide* calc = nullptr;           // the side when it is Calc's
  bool started = false;
  bool visible = false;
  uint32_t useCalc;
  std::string officeName;
};

// Log of the facade's warnings (the report generator's log, level 1).
using OfficeLog = xOffice::LogFn;

}  // namespace vsheet
