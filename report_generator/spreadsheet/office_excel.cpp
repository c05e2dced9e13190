// The Excel side of the facade: the Excel object model through late-bound calls by name.
#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/office_sides.h"

namespace vsheet {

using vcom::Variant;

namespace {

// Excel's constants.
constexpr int xlComments = -4144;
constexpr int xlNext = 1;
constexpr int xlShiftDown = -4121;
constexpr int xlR1C1Style = 0;  // the reference style the comment walk asks for
constexpr int xlA1 = 1;

std::vector<Variant> WithMissing(std::vector<Variant> first, int missing) {
  for (int i = 0; i < missing; ++i) first.push_back(Variant::Missing());
  return first;
}

class ExcelSide : public Spreadsheet {
 public:
  explicit ExcelSide(OfficeLog log) : log_(std::move(log)) {
    application = vcom::CreateObject("Excel.Application");
    SetDisplayAlerts(false);
    workbooks = vcom::GetObject(application, "Workbooks");
  }
  ~ExcelSide() override { application.reset(); }

  bool Started() const override { return true; }
  std::string OfficeName() const override { return "Excel"; }
  std::string GetVersion() override { return vcom::Get(application, "Version").AsText(); }

  bool OpenWorkbook(std::string& path, int hidden) override {
    vcom::Put(application, "Visible", Variant::Bool(hidden == 0));
    Variant book = vcom::Call(workbooks, "Open", WithMissing({Variant::Str(path)}, 12));
    workbook = book.Type() == vcom::VT_DISPATCH ? book.Dispatch() : nullptr;
    if (!workbook) {
      error_ = "Error while open file";
      return false;
    }
    return true;
  }
  void NewWorkbook() override { workbook = vcom::Call(workbooks, "Add").Dispatch(); }
  void Save() override { vcom::Call(workbook, "Save"); }
  void SaveAs(const std::string& path, int format) override {
    std::vector<Variant> args = WithMissing({Variant::Str(path), Variant::I2(static_cast<int16_t>(format))}, 4);
    args.push_back(Variant::I4(0));  // AccessMode
    vcom::Call(workbook, "SaveAs", WithMissing(args, 4));
  }
  void CloseWorkbook() override {
    vcom::Call(workbook, "Close", WithMissing({Variant::Bool(false)}, 2));
  }
  void CloseWorkbooks() override { vcom::Call(workbooks, "Close"); }

  int GetSheetCount() override {
    worksheets = vcom::GetObject(workbook, "Worksheets");
    return vcom::Get(worksheets, "Count").AsInt();
  }
  void SelectSheet(int n) override {
    worksheets = vcom::GetObject(workbook, "Worksheets");
    worksheet = vcom::GetObject(worksheets, "Item", {Variant::I2(static_cast<int16_t>(n))});
  }
  std::string GetSheetName() override { return vcom::Get(worksheet, "Name").AsText(); }

  bool FindFirstComment() override {
    usedRange = vcom::GetObject(worksheet, "UsedRange");
    Variant found = vcom::Call(usedRange, "Find",
                               {Variant::Str("*"), Variant::Missing(), Variant::I4(xlComments), Variant::Missing(),
                                Variant::Missing(), Variant::I4(xlNext), Variant::Missing(), Variant::Missing()});
    foundCell = found.Type() == vcom::VT_DISPATCH ? found.Dispatch() : nullptr;
    if (!foundCell) return false;
    firstAddress = currentAddress = Address(foundCell, xlR1C1Style);
    return true;
  }
  bool FindNextComment() override {
    Variant found = vcom::Call(usedRange, "FindNext", {Variant::Object(foundCell)});
    if (found.Type() != vcom::VT_DISPATCH || !found.Dispatch()) return false;
    foundCell = found.Dispatch();
    currentAddress = Address(foundCell, xlR1C1Style);
    return currentAddress != firstAddress;
  }
  std::string GetCommentCellRC() override { return currentAddress; }
  std::string GetCommentCellA1() override { return Address(foundCell, xlA1); }
  std::string GetCommentText() override {
    comment = vcom::GetObject(foundCell, "Comment");
    return vcom::Call(comment, "Text", {Variant::Missing(), Variant::I4(1), Variant::Bool(false)}).AsText();
  }
  std::string GetComment(const std::string& cell) override {
    Variant c = vcom::Get(Range(cell), "Comment");
    if (c.Type() != vcom::VT_DISPATCH || !c.Dispatch()) return std::string();
    return vcom::Call(c.Dispatch(), "Text").AsText();
  }
  void SetComment(const std::string& cell, const std::string& text, bool visible) override {
    auto range = Range(cell);
    vcom::Call(range, "ClearComments");
    if (text.empty()) return;
    auto c = vcom::Call(range, "AddComment", {Variant::Str(text)}).Dispatch();
    vcom::Put(c, "Visible", Variant::Bool(visible));
  }
  bool IsCommentVisible(const std::string& cell) override {
    Variant c = vcom::Get(Range(cell), "Comment");
    if (c.Type() != vcom::VT_DISPATCH || !c.Dispatch()) return false;
    return vcom::Get(c.Dispatch(), "Visible").AsBool();
  }
  int ClearComments() override {
    for (int n = 1; n <= GetSheetCount(); ++n) {
      SelectSheet(n);
      vcom::Call(vcom::GetObject(worksheet, "UsedRange"), "ClearComments");
    }
    return 0;
  }

  Variant GetValue(const std::string& cell) override { return vcom::Get(Range(cell), "Value2"); }
  void SetValue(const std::string& cell, const Variant& value) override { vcom::Put(Range(cell), "Value2", value); }
  std::string GetFormula(const std::string& cell) override { return vcom::Get(Range(cell), "Formula").AsText(); }
  void SetFormula(const std::string& cell, const std::string& formula) override {
    vcom::Put(Range(cell), "Formula", Variant::Str(formula));
  }
  void SetRangeValues(const std::string& range, const vcom::SafeArray& values) override {
    vcom::Put(Range(range), "Value2", Variant::Array(std::make_shared<vcom::SafeArray>(values)));
  }
  void SetColor(const std::string& cell, uint32_t colour) override {
    try {
      // The whole colour: its blue byte lies above the low 16 bits.
      vcom::Put(vcom::GetObject(Range(cell), "Font"), "Color", Variant::I4(static_cast<int32_t>(colour)));
    } catch (const std::exception& e) {
      log_(1, std::string("SetColor(): ") + e.what());
    }
  }
  void InsertCell(int row, int column) override {
    vcom::Call(Range(CellAddr(row, column)), "Insert", {Variant::I4(xlShiftDown)});
  }
  void SetColumnWidth(const std::string& columns, double width) override {
    vcom::Put(Range(columns), "ColumnWidth", Variant::R8(width));
  }
  void SetHorizontalAlignment(const std::string& range, int align) override {
    vcom::Put(Range(range), "HorizontalAlignment", Variant::I4(align));
  }
  void SetShrinkToFit(const std::string& range, bool shrink) override {
    vcom::Put(Range(range), "ShrinkToFit", Variant::Bool(shrink));
  }
  void SetOrientation(const std::string& range, int degrees) override {
    vcom::Put(Range(range), "Orientation", Variant::I4(degrees));
  }

  void Calculate() override { vcom::Call(application, "Calculate"); }
  Variant RunMacro(const std::string& name) override {
    return vcom::Call(application, "Run", WithMissing({Variant::Str(name)}, 30));
  }
  int ProtectAll(const std::string& password) override {
    worksheets = vcom::GetObject(workbook, "Worksheets");
    int count = vcom::Get(worksheets, "Count").AsInt();
    for (int n = 1; n <= count; ++n)
      vcom::Call(vcom::GetObject(worksheets, "Item", {Variant::I4(n)}), "Protect",
                 WithMissing({Variant::Str(password)}, 4));
    return 1;
  }
  int UnprotectAll(const std::string& password) override {
    worksheets = vcom::GetObject(workbook, "Worksheets");
    int count = vcom::Get(worksheets, "Count").AsInt();
    for (int n = 1; n <= count; ++n)
      vcom::Call(vcom::GetObject(worksheets, "Item", {Variant::I4(n)}), "Unprotect", {Variant::Str(password)});
    return 1;
  }
  bool IsSheetProtected() override { return vcom::Get(worksheet, "ProtectContents").AsBool(); }
  void SetUserControl(bool flag) override { vcom::Put(application, "UserControl", Variant::Bool(flag)); }
  void SetDisplayAlerts(bool flag) override {
    try {
      vcom::Put(application, "DisplayAlerts", Variant::Bool(flag));
    } catch (const std::exception& e) {
      log_(1, std::string("SetDisplayAlerts(): ") + e.what());
    }
  }
  void Quit() override { vcom::Call(application, "Quit"); }
  void ReleaseObjects() override {
    worksheet.reset();
    worksheets.reset();
    workbook.reset();
    workbooks.reset();
  }
  std::string LastErrorText() const override { return error_; }

  void SetEventSink(EventSink sink) override { sink_ = std::move(sink); }
  int EventFd() const override { return -1; }
  int DispatchEvents() override { return 0; }

 private:
  std::shared_ptr<vcom::IDispatch> Range(const std::string& name) {
    return vcom::GetObject(worksheet, "Range", {Variant::Str(name)});
  }
  std::string Address(const std::shared_ptr<vcom::IDispatch>& cell, int style) {
    return vcom::Get(cell, "Address",
                     {Variant::Missing(), Variant::Missing(), Variant::I4(style), Variant::Bool(false), Variant::Missing()})
        .AsText();
  }

  OfficeLog log_;
  // Search state.
  std::shared_ptr<vcom::IDispatch> usedRange, foundCell, comment;
  std::string firstAddress, currentAddress;
  // The object model.
  std::shared_ptr<vcom::IDispatch> application, workbooks, workbook, worksheets, worksheet;
  std::string error_ = "NO ERROR";
  EventSink sink_;
};

}  // namespace

std::unique_ptr<Spreadsheet> MakeExcelSide(const OfficeLog& log) { return std::make_unique<ExcelSide>(log); }

}  // namespace vsheet
