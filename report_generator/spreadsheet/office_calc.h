// The Calc side of the facade: a whole Spreadsheet over the Calc automation object (CalcApp),
// and the document's window that only Calc has (xOffice forwards to it). Inside the facade.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/util/XModifyListener.hpp>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/office.h"
#include "report_generator/spreadsheet/office_events.h"

namespace vsheet {

// What a written value asks of its cell's format: a date (a whole day count, or one with a time
// of day), nothing (text, empty: it keeps any format), or a number (a date format must not reach it).
enum class DateKind : char { kNone, kNeutral, kDay, kDayAndTime };
DateKind DateKindOf(const vauto::Variant& value);

class CalcSide : public Spreadsheet {
 public:
  explicit CalcSide(OfficeLog log) : log_(std::move(log)) {}
  ~CalcSide() override;

  CalcApp calc;

  // Sends the gathered range writes.
  void Flush();
  // Closes the document (its changes are dropped); nothing when none is open.
  void CloseDocument();

  // ---- The document's window (office_calc_view.cpp); see xOffice ----
  bool HasWorkbook() const { return calc.document.IsObject(); }
  CellPlace ActiveCell();
  void ActivateCell(const CellPlace& cell);
  void SetCommentHeight(const std::string& cell, int height);
  void Print(const std::string& file);
  // Runs one of the office's own commands on the document's frame (".uno:PrintPreview").
  void RunCommand(const char* command);

  bool Started() const override { return true; }
  std::string OfficeName() const override { return name_; }
  std::string GetVersion() override { return calc.Version(); }
  void SetName(std::string n) { name_ = std::move(n); }

  bool OpenWorkbook(std::string& path, int hidden) override;
  void NewWorkbook() override;
  void Save() override;
  void SaveAs(const std::string& path, int format) override;
  void CloseWorkbook() override {}
  void CloseWorkbooks() override {}

  int GetSheetCount() override { Flush(); return calc.SheetCount(); }
  void SelectSheet(int n) override { Flush(); calc.SelectSheet(n - 1); }
  std::string GetSheetName() override;

  bool FindFirstComment() override;
  bool FindNextComment() override;
  std::string GetCommentCellRC() override { return R1C1(commentRow, commentColumn); }
  std::string GetCommentCellA1() override { return AbsoluteA1(commentRow, commentColumn); }
  std::string GetCommentText() override;
  std::string GetComment(const std::string& cell) override;
  void SetComment(const std::string& cell, const std::string& text, bool visible) override;
  bool IsCommentVisible(const std::string& cell) override;
  int ClearComments() override;

  vauto::Variant GetValue(const std::string& cell) override;
  void SetValue(const std::string& cell, const vauto::Variant& value) override;
  std::string GetFormula(const std::string& cell) override;
  void SetFormula(const std::string& cell, const std::string& formula) override;
  void SetRangeValues(const std::string& range, const vauto::SafeArray& values) override;
  void SetColor(const std::string& cell, uint32_t colour) override;
  void InsertCell(int row, int column) override;
  void SetColumnWidth(const std::string& columns, double width) override;
  void SetHorizontalAlignment(const std::string& range, int align) override;
  void SetShrinkToFit(const std::string& range, bool shrink) override;
  void SetOrientation(const std::string& range, int degrees) override;

  void Calculate() override {}
  vauto::Variant RunMacro(const std::string&) override { return vauto::Variant::I4(0); }
  int ProtectAll(const std::string& password) override;
  int UnprotectAll(const std::string& password) override;
  bool IsSheetProtected() override;
  void SetUserControl(bool) override {}
  void SetDisplayAlerts(bool) override {}
  void Quit() override {}
  void ReleaseObjects() override {}
  std::string LastErrorText() const override { return calc.ErrorText(); }

  void SetEventSink(EventSink sink) override { sink_ = std::move(sink); }
  int EventFd() const override { return events_->Fd(); }
  int DispatchEvents() override { return events_->Dispatch(sink_); }

 private:
  AutoValue Call(AutoValue& object, const std::string& name, const std::vector<css::uno::Any>& args = {}) {
    return calc.Call(object, name, args);
  }
  AutoValue Get(AutoValue& object, const std::string& name) { return calc.GetProp(object, name); }
  void Put(AutoValue& object, const std::string& name, const css::uno::Any& value) { calc.PutProp(object, name, value); }
  // The current cell := the named cell or range of the current sheet.
  void SelectCalcCell(const std::string& name);
  // A range that may name whole columns ("B:Z").
  void SelectCellsOrColumns(const std::string& name);
  AutoValue AnnotationOf(const std::string& cell);
  void WatchDocument();
  // Gives the cells that got dates a date format (office_calc_dates.cpp): `kinds` holds the
  // written block's cells, its top-left cell at column `left`, row `top` (1-based) of the
  // current sheet. A failure is logged.
  void FormatDates(int left, int top, const std::vector<std::vector<DateKind>>& kinds);
  void FormatDateRuns(int left, int top, const std::vector<std::vector<DateKind>>& kinds);
  // Widens the column of a freshly formatted run of dates to what its contents need, never
  // narrower than it was.
  void WidenForDates(const css::uno::Reference<css::table::XCellRange>& range);

  OfficeLog log_;
  std::string name_;
  // Comment walk (office_calc_comments.cpp): the sheet's comments collected in one call, or the
  // annotation collection asked one comment at a time.
  struct SheetComment {
    int row = 0, column = 0;  // 0-based
    std::string text;
  };
  bool CollectComments();
  AutoValue annotations, annotation;
  int annotationCount = 0, annotationIndex = -1, commentRow = 0, commentColumn = 0;
  std::vector<SheetComment> comments_;
  bool collected_ = false;
  css::uno::Reference<css::script::provider::XScript> comments_script_;
  bool script_failed_ = false;
  // Range writes gathered into one block: its place and its rows.
  std::optional<CellRange> pending_;
  std::vector<std::vector<css::uno::Any>> pending_rows_;
  std::vector<std::vector<DateKind>> pending_kinds_;
  bool pending_dates_ = false;
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  EventSink sink_;
  css::uno::Reference<css::util::XModifyListener> listener_;
};


}  // namespace vsheet
