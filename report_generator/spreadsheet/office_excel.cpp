// The Excel side of the facade: the Excel object model through late-bound calls by name.
#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/office_sides.h"

namespace vsheet {

using vauto::Variant;

namespace {

// Excel's constants.
constexpr int xlComments = -4144;
constexpr int xlNext = 1;
constexpr int xlShiftDown = -4121;
constexpr int xlR1C1Style = 0;  // the reference style the comment walk asks for
constexpr int xlA1 = 1;

// Late-bound arguments go by position, so optional ones are filled with Missing to let Excel use
// its defaults. A path with 12 missing makes the 13 arguments of Open.
std::vector<Variant> WithMissing(std::vector<Variant> first, int missing) {
  for (int i = 0; i < missing; ++i) first.push_back(Variant::Missing());
  return first;
}

class ExcelSide : public Spreadsheet {
 public:
  // Starts Excel through its automation name and turns its prompts off before any workbook is
  // touched. `workbooks` is fetched only here, and both OpenWorkbook and NewWorkbook depend on it.
  explicit ExcelSide(OfficeLog log) : log_(std::move(log)) {
    application = vauto::CreateObject("Excel.Application");
    SetDisplayAlerts(false);
    workbooks = vauto::GetObject(application, "Workbooks");
  }
  // Lets go of the reference without asking Excel to end; that request is made by Quit.
  ~ExcelSide() override { application.reset(); }

  // The constructor does the starting, so an object that exists has got past it.
  bool Started() const override { return true; }
  std::string OfficeName() const override { return "Excel"; }
  std::string GetVersion() override { return vauto::Get(application, "Version").AsText(); }

  // Any nonzero `hidden` hides the whole application, not just this workbook. `path` is not
  // changed. On failure `workbook` is left empty, even if another one was open before, and the
  // reason goes to error_.
  bool OpenWorkbook(std::string& path, int hidden) override {
    vauto::Put(application, "Visible", Variant::Bool(hidden == 0));
    Variant book = vauto::Call(workbooks, "Open", WithMissing({Variant::Str(path)}, 12));
    workbook = book.Type() == vauto::VT_DISPATCH ? book.Dispatch() : nullptr;
    if (!workbook) {
      error_ = "Error while open file";
      return false;
    }
    return true;
  }
  void NewWorkbook() override { workbook = vauto::Call(workbooks, "Add").Dispatch(); }
  void Save() override { vauto::Call(workbook, "Save"); }
  // The access mode is the seventh argument: two given and four missing come before it, and four
  // more missing follow, eleven in all.
  void SaveAs(const std::string& path, int format) override {
    std::vector<Variant> args = WithMissing({Variant::Str(path), Variant::I2(static_cast<int16_t>(format))}, 4);
    args.push_back(Variant::I4(0));  // AccessMode
    vauto::Call(workbook, "SaveAs", WithMissing(args, 4));
  }
  // The false is Excel's SaveChanges argument: unsaved changes are dropped, so Save or SaveAs has
  // to come first.
  void CloseWorkbook() override {
    vauto::Call(workbook, "Close", WithMissing({Variant::Bool(false)}, 2));
  }
  void CloseWorkbooks() override { vauto::Call(workbooks, "Close"); }

  int GetSheetCount() override {
    worksheets = vauto::GetObject(workbook, "Worksheets");
    return vauto::Get(worksheets, "Count").AsInt();
  }
  // Sheets count from 1. This only sets `worksheet`, which Range and the comment search work on;
  // it does not activate the sheet in Excel's window.
  void SelectSheet(int n) override {
    worksheets = vauto::GetObject(workbook, "Worksheets");
    worksheet = vauto::GetObject(worksheets, "Item", {Variant::I2(static_cast<int16_t>(n))});
  }
  std::string GetSheetName() override { return vauto::Get(worksheet, "Name").AsText(); }

  // Searches the comments of the used range for "*", which matches any text. The address of the
  // first hit is kept because FindNextComment needs it to notice the end. SelectSheet must have
  // been called before.
  bool FindFirstComment() override {
    usedRange = vauto::GetObject(worksheet, "UsedRange");
    Variant found = vauto::Call(usedRange, "Find",
                               {Variant::Str("*"), Variant::Missing(), Variant::I4(xlComments), Variant::Missing(),
                                Variant::Missing(), Variant::I4(xlNext), Variant::Missing(), Variant::Missing()});
    foundCell = found.Type() == vauto::VT_DISPATCH ? found.Dispatch() : nullptr;
    if (!foundCell) return false;
    firstAddress = currentAddress = Address(foundCell, xlR1C1Style);
    return true;
  }
  // Excel's search starts over after the last hit, so meeting firstAddress again means the walk is
  // complete. With comments in B2 and C5 the first call moves to C5 and returns true, the second
  // returns to B2 and returns false. A single comment ends the walk at once. Valid only after
  // FindFirstComment returned true.
  bool FindNextComment() override {
    Variant found = vauto::Call(usedRange, "FindNext", {Variant::Object(foundCell)});
    if (found.Type() != vauto::VT_DISPATCH || !found.Dispatch()) return false;
    foundCell = found.Dispatch();
    currentAddress = Address(foundCell, xlR1C1Style);
    return currentAddress != firstAddress;
  }
  std::string GetCommentCellRC() override { return currentAddress; }
  std::string GetCommentCellA1() override { return Address(foundCell, xlA1); }
  // The first argument of Text would be new text; leaving it missing makes the call a pure read.
  std::string GetCommentText() override {
    comment = vauto::GetObject(foundCell, "Comment");
    return vauto::Call(comment, "Text", {Variant::Missing(), Variant::I4(1), Variant::Bool(false)}).AsText();
  }
  std::string GetComment(const std::string& cell) override {
    Variant c = vauto::Get(Range(cell), "Comment");
    // A cell without a comment gives no object, which may show as another type or as an empty
    // pointer; both count as no comment.
    if (c.Type() != vauto::VT_DISPATCH || !c.Dispatch()) return std::string();
    return vauto::Call(c.Dispatch(), "Text").AsText();
  }
  // Replaces the comment. The old one is cleared first because AddComment fails on a cell that
  // already has one. Empty text therefore just deletes the comment.
  void SetComment(const std::string& cell, const std::string& text, bool visible) override {
    auto range = Range(cell);
    vauto::Call(range, "ClearComments");
    if (text.empty()) return;
    auto c = vauto::Call(range, "AddComment", {Variant::Str(text)}).Dispatch();
    vauto::Put(c, "Visible", Variant::Bool(visible));
  }
  bool IsCommentVisible(const std::string& cell) override {
    Variant c = vauto::Get(Range(cell), "Comment");
    if (c.Type() != vauto::VT_DISPATCH || !c.Dispatch()) return false;
    return vauto::Get(c.Dispatch(), "Visible").AsBool();
  }
  // Leaves `worksheet` on the last sheet, so a caller who goes on with cells must call SelectSheet
  // again.
  int ClearComments() override {
    for (int n = 1; n <= GetSheetCount(); ++n) {
      SelectSheet(n);
      vauto::Call(vauto::GetObject(worksheet, "UsedRange"), "ClearComments");
    }
    return 0;
  }

  // Value2 gives dates and currency as plain numbers: in the 1900 date system 1 January 2020 reads
  // as 43831.
  Variant GetValue(const std::string& cell) override { return vauto::Get(Range(cell), "Value2"); }
  void SetValue(const std::string& cell, const Variant& value) override { vauto::Put(Range(cell), "Value2", value); }
  std::string GetFormula(const std::string& cell) override { return vauto::Get(Range(cell), "Formula").AsText(); }
  void SetFormula(const std::string& cell, const std::string& formula) override {
    vauto::Put(Range(cell), "Formula", Variant::Str(formula));
  }
  // Hands the whole block over in one call, which avoids a call to Excel for each cell.
  void SetRangeValues(const std::string& range, const vauto::SafeArray& values) override {
    vauto::Put(Range(range), "Value2", Variant::Array(std::make_shared<vauto::SafeArray>(values)));
  }
  // A failure is logged and not raised, so a missing colour does not stop the caller's work.
  void SetColor(const std::string& cell, uint32_t colour) override {
    try {
      // The whole colour: its blue byte lies above the low 16 bits.
      vauto::Put(vauto::GetObject(Range(cell), "Font"), "Color", Variant::I4(static_cast<int32_t>(colour)));
    } catch (const std::exception& e) {
      log_(1, std::string("SetColor(): ") + e.what());
    }
  }
  // Only cells of this column, from `row` down, move one place; neighbouring columns keep their
  // rows.
  void InsertCell(int row, int column) override {
    vauto::Call(Range(CellAddr(row, column)), "Insert", {Variant::I4(xlShiftDown)});
  }
  // Excel measures this width in characters of the standard font, not in points.
  void SetColumnWidth(const std::string& columns, double width) override {
    vauto::Put(Range(columns), "ColumnWidth", Variant::R8(width));
  }
  void SetHorizontalAlignment(const std::string& range, int align) override {
    vauto::Put(Range(range), "HorizontalAlignment", Variant::I4(align));
  }
  void SetShrinkToFit(const std::string& range, bool shrink) override {
    vauto::Put(Range(range), "ShrinkToFit", Variant::Bool(shrink));
  }
  void SetOrientation(const std::string& range, int degrees) override {
    vauto::Put(Range(range), "Orientation", Variant::I4(degrees));
  }

  void Calculate() override { vauto::Call(application, "Calculate"); }
  // Excel's Run takes the macro name and up to 30 arguments, all left out here. The macro's result
  // is returned.
  Variant RunMacro(const std::string& name) override {
    return vauto::Call(application, "Run", WithMissing({Variant::Str(name)}, 30));
  }
  // Walks the sheets through a local index and leaves `worksheet` as selected, unlike
  // ClearComments. An exception part way leaves the earlier sheets protected.
  int ProtectAll(const std::string& password) override {
    worksheets = vauto::GetObject(workbook, "Worksheets");
    int count = vauto::Get(worksheets, "Count").AsInt();
    for (int n = 1; n <= count; ++n)
      vauto::Call(vauto::GetObject(worksheets, "Item", {Variant::I4(n)}), "Protect",
                 WithMissing({Variant::Str(password)}, 4));
    return 1;
  }
  // Expects the password given to ProtectAll, and one password has to fit all sheets.
  int UnprotectAll(const std::string& password) override {
    worksheets = vauto::GetObject(workbook, "Worksheets");
    int count = vauto::Get(worksheets, "Count").AsInt();
    for (int n = 1; n <= count; ++n)
      vauto::Call(vauto::GetObject(worksheets, "Item", {Variant::I4(n)}), "Unprotect", {Variant::Str(password)});
    return 1;
  }
  bool IsSheetProtected() override { return vauto::Get(worksheet, "ProtectContents").AsBool(); }
  // With false, Excel may close by itself once the last program reference is released; with true
  // it stays open for the user.
  void SetUserControl(bool flag) override { vauto::Put(application, "UserControl", Variant::Bool(flag)); }
  // Errors are only logged. The constructor calls this too, and an exception there would prevent
  // the object from being created.
  void SetDisplayAlerts(bool flag) override {
    try {
      vauto::Put(application, "DisplayAlerts", Variant::Bool(flag));
    } catch (const std::exception& e) {
      log_(1, std::string("SetDisplayAlerts(): ") + e.what());
    }
  }
  void Quit() override { vauto::Call(application, "Quit"); }
  // Releases from the sheet up to the workbook collection but keeps `application`, so Quit still
  // works afterwards. Opening or adding a workbook does not, since `workbooks` is not fetched
  // again.
  void ReleaseObjects() override {
    worksheet.reset();
    worksheets.reset();
    workbook.reset();
    workbooks.reset();
  }
  // Starts as "NO ERROR". A successful open does not reset it, so it is meaningful right after
  // OpenWorkbook returned false.
  std::string LastErrorText() const override { return error_; }

  void SetEventSink(EventSink sink) override { sink_ = std::move(sink); }
  // No descriptor to watch; DispatchEvents likewise hands out nothing on this side.
  int EventFd() const override { return -1; }
  int DispatchEvents() override { return 0; }

 private:
  // Resolves a name on the sheet chosen by SelectSheet, and does so anew on each call, so a change
  // of sheet takes effect at once.
  std::shared_ptr<vauto::IDispatch> Range(const std::string& name) {
    return vauto::GetObject(worksheet, "Range", {Variant::Str(name)});
  }
  // With both absolute flags missing Excel gives the absolute form, such as $C$5 for xlA1. The
  // false leaves out workbook and sheet names, so addresses compare only within one sheet.
  std::string Address(const std::shared_ptr<vauto::IDispatch>& cell, int style) {
    return vauto::Get(cell, "Address",
                     {Variant::Missing(), Variant::Missing(), Variant::I4(style), Variant::Bool(false), Variant::Missing()})
        .AsText();
  }

  OfficeLog log_;
  // Search state.
  std::shared_ptr<vauto::IDispatch> usedRange, foundCell, comment;
  std::string firstAddress, currentAddress;
  // The object model.
  std::shared_ptr<vauto::IDispatch> application, workbooks, workbook, worksheets, worksheet;
  std::string error_ = "NO ERROR";
  EventSink sink_;
};

}  // namespace

std::unique_ptr<Spreadsheet> MakeExcelSide(const OfficeLog& log) { return std::make_unique<ExcelSide>(log); }

}  // namespace vsheet
