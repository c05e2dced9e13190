// CalcApp: Calc driven through the office's UNO bridge by late binding. Every call on an office
// object goes through AutoWrap, by member name, as an automation client would make it, with its
// arguments in the order of vauto::AutoCall (the object, the kind of call, the member's name, the
// arguments first parameter first): the member is looked up first (unknown: the GetIDsOfNames
// error), then called (failure: the Invoke error); both raise CalcError with that text, which
// also stays as ErrorText(). A call on a missing object (nothing, or a value that is no object)
// raises CalcError "NULL IDispatch passed to AutoWrap()" too.
//
// Start() starts a headless office of this object's own (own profile folder and pipe) and
// connects to it; the destructor releases every office object and stops that office by its
// process id. Texts are UTF-8 on our side.
//
// Inside the facade: only its own sources include this header (and the facade's tests and
// benchmark that look into the office, which take the office API's build settings on purpose).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "platform/com/dispatch.h"
#include "report_generator/spreadsheet/office_process.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace vsheet {

// A failed call through AutoWrap; what() is the error text. `Detail` holds the office's own
// message of the failure, for logs.
class CalcError : public SpreadsheetError {
 public:
  CalcError(const std::string& text, std::string detail)
      : SpreadsheetError(text), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// An automation value: what a call gives back (number, text, struct, office object or nothing),
// with the late-bound view of an office object, made on its first call and kept with it.
class AutoValue {
 public:
  AutoValue() = default;
  explicit AutoValue(css::uno::Any any) : any_(std::move(any)) {}
  const css::uno::Any& Any() const { return any_; }
  // Holds an office object (not nothing, not a plain value).
  bool IsObject() const;
  void Clear() { any_.clear(); view_.reset(); }

 private:
  friend class CalcApp;
  struct View;
  css::uno::Any any_;
  std::shared_ptr<View> view_;
};

class CalcApp {
 public:
  CalcApp();
  ~CalcApp();
  CalcApp(const CalcApp&) = delete;
  CalcApp& operator=(const CalcApp&) = delete;

  // Calls `name` on `object` and gives its result. `args` are in the member's parameter order
  // (first parameter first); a property put takes the value as its one argument. Raises
  // CalcError (a missing object included).
  AutoValue AutoWrap(AutoValue& object, vauto::CallKind kind, const std::string& name,
                     const std::vector<css::uno::Any>& args = {});

  // The same call by the member's dispatch id (the id a name got when it was first called on
  // this object). Raises "IDispatch::Invoke(%08lx) failed w/err 0x%08lx" for an id the object
  // does not know or a failed call.
  AutoValue AutoWrapById(AutoValue& object, vauto::CallKind kind, int dispid,
                         const std::vector<css::uno::Any>& args = {});
  // The dispatch id of a member called before on `object` (0 when it was not).
  int DispatchIdOf(const AutoValue& object, const std::string& name) const;

  // ---- Used by the facade ----
  // Starts the office as `options` say and connects to it; false with ErrorText() set.
  bool Start(const OfficeOptions& options);
  // Loads a file, or the factory URL of a new spreadsheet ("private:factory/scalc"), hidden or
  // not; true when the document and its sheets are held. The filter follows the file's bytes
  // (Excel 97, Excel 2007 XML, OpenDocument); backslashes become slashes in `path`.
  bool Load(std::string& path, bool hidden);
  void SelectSheet(int index0);
  int SheetCount();
  // Stores the document to `path` with the filter of `selector`: 2 Excel 97, 3 HTML,
  // 4 Excel 2007 XML, 5 OpenDocument; any other number Excel 97. Backslashes become slashes.
  bool Store(std::string& path, int selector);
  // Stores the document where it was loaded, in its own format.
  void StoreInPlace();
  // The file URL of a local path (an absolute path; blanks and non-ASCII letters escaped).
  static std::string FileUrl(const std::string& path);
  css::uno::Any MakePropertyValue(const std::string& name, const css::uno::Any& value);
  css::uno::Any NewPropertyValue();
  // Text of the last call: "OK" after a successful one.
  const std::string& ErrorText() const { return error_; }

  // ---- Further operations ----
  void SetVisible(bool flag);
  void ActivateSheet();
  void RenameSheet(const std::string& name);
  bool HasSheet(const std::string& name);
  void AddSheet(const std::string& name, int index0);
  void SelectCellAt(int column0, int row0);
  void SelectCellByName(const std::string& name);
  void SelectRangeAt(int left, int top, int right, int bottom);
  int CellType();
  // Text search on the current sheet; column and row of the cell found, -1 and -1 for none.
  void FindFirst(const std::string& text, int* column, int* row);
  void FindNext(int* column, int* row);
  std::string GetStringAt(int column0, int row0);
  std::string GetString();
  double GetValue();
  void SetStringAt(int column0, int row0, const std::string& text);
  void SetString(const std::string& name, const std::string& text);
  void SetFormulaAt(int column0, int row0, const std::string& formula);
  void SetFormula(const std::string& name, const std::string& formula);
  void SetValueAt(int column0, int row0, double value);
  void SetValue(const std::string& name, double value);
  // Border lines of the current range: kind 2 top, 3 bottom, 4 left, 5 right, 7 vertical
  // inside, 8 horizontal inside.
  void SetBorder(int kind, int width);
  void SetTopBorder(int width) { SetBorder(2, width); }
  void SetBottomBorder(int width) { SetBorder(3, width); }
  void SetLeftBorder(int width) { SetBorder(4, width); }
  void SetRightBorder(int width) { SetBorder(5, width); }
  void SetVerticalBorder(int width) { SetBorder(7, width); }
  void SetHorizontalBorder(int width) { SetBorder(8, width); }
  void SetCellBorders(int width);
  void SetColumnWidth(int column0, int width);
  void InsertRows(int index0, int count);
  void Merge(bool flag);
  void SetWrap(bool flag);
  void SetOptimalHeight(bool flag);
  void SetDataArray(const css::uno::Any& rows);
  void SetFormulaArray(const css::uno::Any& rows);
  // The same from an array of variants (NewArray: both lower bounds 1, rows first).
  void SetDataArray(const vauto::SafeArray& array);
  static vauto::SafeArray NewArray(int rows, int columns) { return vauto::SafeArray(1, rows, 1, columns); }
  static void PutString(vauto::SafeArray& array, int i, int j, const std::string& text) {
    array.At(i, j) = vauto::Variant::Str(text);
  }
  static void PutNumber(vauto::SafeArray& array, int i, int j, double number) { array.At(i, j) = vauto::Variant::R8(number); }
  static int VariantType(const vauto::Variant& v) { return v.Type(); }
  static std::string VariantString(const vauto::Variant& v) { return v.AsText(); }
  static double VariantDouble(const vauto::Variant& v) { return v.AsDouble(); }
  // Day, month and year of a date (or of a number taken as a day count from 1899-12-30).
  static void VariantDate(const vauto::Variant& v, int* day, int* month, int* year);
  void SetBold();
  void SetBackColor(int first, int second, int third);
  void SetPrintTitleRows(int first, int last);
  void SetPrintTitleColumns(int first, int last);
  void SetHoriJustify(int n);
  void SetVertJustify(int n);
  void GetPosition(int* x, int* y);
  void InsertImage(const std::string& path, int width, int height, int x, int y);
  void CopyRange(int from_sheet0, const std::string& range, int to_sheet0, int column0, int row0);
  void Print(bool all_sheets);
  void PrintTo(const std::string& printer, bool all_sheets);
  void Close();
  void Terminate();
  static int PluralForm(int n);
  static double RoundHalfUp(double x);
  static double RoundTo(double x, double step);

  // Short forms of AutoWrap: a method, a property's value, a property put.
  AutoValue Call(AutoValue& object, const std::string& name, const std::vector<css::uno::Any>& args = {});
  AutoValue GetProp(AutoValue& object, const std::string& name);
  void PutProp(AutoValue& object, const std::string& name, const css::uno::Any& value);

  // ---- What the facade reaches directly ----
  AutoValue desktop, document, sheets, sheet, cell;
  css::uno::Reference<css::uno::XComponentContext> Context() const { return context_; }
  OfficeProcess& Process() { return process_; }
  // The product name and version of the office (configuration "/org.openoffice.Setup/Product").
  std::string ProductName();
  std::string Version();
  // Raises CalcError with `text` (kept as the error text).
  [[noreturn]] void Raise(const std::string& text, const std::string& detail = {});

 private:
  AutoValue ServiceManager();
  AutoValue NewObject(const std::string& service);
  std::shared_ptr<AutoValue::View> ViewOf(AutoValue& object);

  OfficeProcess process_;
  css::uno::Reference<css::uno::XComponentContext> context_;
  css::uno::Reference<css::uno::XInterface> invocation_factory_;
  AutoValue service_manager_;
  AutoValue search_descriptor_, found_;
  std::string error_ = "OK";
  std::string url_;  // of the document loaded
};

// Converts between automation variants and UNO values for cell writes: numbers and dates as
// doubles, texts as strings, empty as an empty text (which leaves the cell empty).
css::uno::Any ToAny(const vauto::Variant& v);
vauto::Variant FromAny(const css::uno::Any& a);

}  // namespace vsheet
