// The Calc side of the facade: every operation through the Calc automation object.
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/lang/EventObject.hpp>
#include <com/sun/star/sheet/CellInsertMode.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifyBroadcaster.hpp>
#include <com/sun/star/util/XModifyListener.hpp>
#include <cppuhelper/implbase1.hxx>

#include "report_generator/spreadsheet/office_calc.h"
#include "report_generator/spreadsheet/office_sides.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace vsheet {

using namespace css::uno;

namespace {


// Changes of the document, seen on a thread of the bridge, queued for the program's thread.
class ModifyListener : public cppu::WeakImplHelper1<css::util::XModifyListener> {
 public:
  // The queue is shared: a change reported while the facade goes still finds it.
  explicit ModifyListener(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  // The event carries an empty text: the receiver learns that something changed, not where.
  // Posting is all that happens here; the sink runs later, from DispatchEvents().
  void SAL_CALL modified(const css::lang::EventObject&) override {
    queue_->Post({SpreadsheetEvent::kSheetChanged, std::string()});
  }
  void SAL_CALL disposing(const css::lang::EventObject&) override {}

 private:
  std::shared_ptr<EventQueue> queue_;
};

}  // namespace

// Replaces `calc.cell`, the one current cell that the operations share. Flush() replaces it too,
// so a caller flushes first and selects afterwards; the other way round it would go on with the
// flushed block.
void CalcSide::SelectCalcCell(const std::string& name) {
  calc.cell = Call(calc.sheet, "getCellRangeByName", {Any(U(name))});
}

// A destructor must not let an exception out. UNO exceptions do not derive from std::exception,
// hence the two handlers. Gathered writes go out first because they need the sheet that
// CloseDocument() clears.
CalcSide::~CalcSide() {
  try {
    Flush();
  } catch (const std::exception& e) {
    log_(1, std::string("write at close: ") + e.what());
  } catch (const css::uno::Exception&) {
    log_(1, "write at close: the office has gone");
  }
  CloseDocument();
}

void CalcSide::CloseDocument() {
  // The document is closed before the office goes, so that nothing of it stays behind.
  try {
    Reference<css::util::XModifyBroadcaster> b(calc.document.Any(), UNO_QUERY);
    // The listener is taken off before the close, so that closing is not reported as a change of
    // the sheet.
    if (b.is() && listener_.is()) b->removeModifyListener(listener_);
    Reference<css::util::XCloseable> closeable(calc.document.Any(), UNO_QUERY);
    if (closeable.is()) closeable->close(true);
  } catch (const css::uno::Exception&) {
    // The office is stopped right after; a document it could not close goes with it.
  }
  listener_.clear();
  // Every reference into the closed document is dropped, the comment walk's included. An empty
  // `calc.document` is also what HasWorkbook() reads as "none open".
  calc.document.Clear();
  calc.sheets.Clear();
  calc.sheet.Clear();
  calc.cell.Clear();
  annotations.Clear();
  annotation.Clear();
  comments_.clear();
  collected_ = false;
}

// Called after a successful Load(), when CloseDocument() has already cleared the former listener.
// A document that cannot broadcast changes is left unwatched, and no error is raised.
void CalcSide::WatchDocument() {
  Reference<css::util::XModifyBroadcaster> b(calc.document.Any(), UNO_QUERY);
  if (!b.is()) return;
  listener_ = new ModifyListener(events_);
  b->addModifyListener(listener_);
}

bool CalcSide::OpenWorkbook(std::string& path, int hidden) {
  // Rewrites the caller's own string: "C:\in\a.xls" comes back as "C:/in/a.xls", and the opened
  // event carries that form.
  for (auto& c : path) if (c == '\\') c = '/';
  // The gathered block belongs to the old document's sheet; sent now, it cannot land in the
  // workbook about to be loaded.
  Flush();
  CloseDocument();
  bool ok = calc.Load(path, hidden != 0);
  if (ok) {
    WatchDocument();
    events_->Post({SpreadsheetEvent::kWorkbookOpened, path});
  }
  return ok;
}

// Unlike OpenWorkbook(), posts no opened event, and a failed load is not reported to the caller;
// it leaves no document open.
void CalcSide::NewWorkbook() {
  Flush();
  CloseDocument();
  std::string url = "private:factory/scalc";
  if (calc.Load(url, true)) {
    WatchDocument();
    // The automation object counts sheets from 0, the facade from 1.
    calc.SelectSheet(0);
  }
}

void CalcSide::Save() {
  Flush();
  calc.StoreInPlace();
}

void CalcSide::SaveAs(const std::string& path, int format) {
  Flush();
  // Any format other than HTML, XLSX and ODS, an unknown number included, takes selector 2.
  int selector = format == kFormatHtml ? 3 : format == kFormatXlsx ? 4 : format == kFormatOds ? 5 : 2;
  std::string p = path;
  calc.Store(p, selector);
}

// Needs no Flush(), since gathered cell writes cannot change a sheet's name.
std::string CalcSide::GetSheetName() {
  OUString name;
  Call(calc.sheet, "getName").Any() >>= name;
  return S(name);
}

AutoValue CalcSide::AnnotationOf(const std::string& cell) {
  Flush();
  SelectCalcCell(cell);
  return Call(calc.cell, "getAnnotation");
}

std::string CalcSide::GetComment(const std::string& cell) {
  AutoValue a = AnnotationOf(cell);
  OUString text;
  Call(a, "getString").Any() >>= text;
  return S(text);
}

bool CalcSide::IsCommentVisible(const std::string& cell) {
  AutoValue a = AnnotationOf(cell);
  OUString text;
  Call(a, "getString").Any() >>= text;
  bool visible = false;
  Call(a, "getIsVisible").Any() >>= visible;
  // An empty text counts as no comment, whatever the visibility flag says.
  return !text.isEmpty() && visible;
}

// An empty text removes the cell's comment and does nothing when there is none; any other text
// inserts one and then sets its visibility.
void CalcSide::SetComment(const std::string& cell, const std::string& text, bool visible) {
  Flush();
  SelectCalcCell(cell);
  css::table::CellAddress where;
  Call(calc.cell, "getCellAddress").Any() >>= where;
  AutoValue list = Call(calc.sheet, "getAnnotations");
  if (text.empty()) {
    sal_Int32 count = 0;
    Call(list, "getCount").Any() >>= count;
    for (sal_Int32 i = 0; i < count; ++i) {
      AutoValue a = Call(list, "getByIndex", {Any(i)});
      css::table::CellAddress pos;
      Call(a, "getPosition").Any() >>= pos;
      // The list is that of the current sheet alone, so row and column are enough to identify the
      // cell.
      if (pos.Row == where.Row && pos.Column == where.Column) {
        Call(list, "removeByIndex", {Any(i)});
        // The removal shifts later indexes and makes `count` stale, so the loop must end here.
        break;
      }
    }
    return;
  }
  Call(list, "insertNew", {Any(where), Any(U(text))});
  AutoValue a = Call(calc.cell, "getAnnotation");
  Call(a, "setIsVisible", {Any(visible)});
}

int CalcSide::ClearComments() {
  // The cell links must not reach an HTML page: every sheet's comments go.
  Flush();
  int n = calc.SheetCount();
  for (int s = 0; s < n; ++s) {
    AutoValue sh = Call(calc.sheets, "getByIndex", {Any(sal_Int32(s))});
    AutoValue list = Call(sh, "getAnnotations");
    sal_Int32 count = 0;
    Call(list, "getCount").Any() >>= count;
    // Runs from the last to the first: with three comments it removes 2, 1, 0. Counting upwards
    // would skip entries, as each removal moves the rest down by one.
    for (sal_Int32 i = count - 1; i >= 0; --i) Call(list, "removeByIndex", {Any(i)});
  }
  // The result is 0 however many comments were removed; it is not a count.
  return 0;
}

// Chooses the variant by what the cell holds: empty, text or number, and for a formula by the type
// of its result. A date comes back as a plain R8, since the cell's format is not looked at.
vauto::Variant CalcSide::GetValue(const std::string& cell) {
  Flush();
  SelectCalcCell(cell);
  css::table::CellContentType type = css::table::CellContentType_EMPTY;
  Call(calc.cell, "getType").Any() >>= type;
  auto text = [&] {
    OUString s;
    Call(calc.cell, "getString").Any() >>= s;
    return vauto::Variant::Str(S(s));
  };
  auto number = [&] {
    double d = 0;
    Call(calc.cell, "getValue").Any() >>= d;
    return vauto::Variant::R8(d);
  };
  switch (type) {
    case css::table::CellContentType_EMPTY: return vauto::Variant();
    case css::table::CellContentType_TEXT: return text();
    case css::table::CellContentType_FORMULA: {
      sal_Int32 result = 0;  // FormulaResult: 1 value, 2 text, 4 error
      Get(calc.cell, "FormulaResultType2").Any() >>= result;
      if (result == 2) return text();
      if (result == 4) return vauto::Variant::Error(vauto::DISP_E_TYPEMISMATCH);
      return number();
    }
    default: return number();
  }
}

void CalcSide::SetValue(const std::string& cell, const vauto::Variant& value) {
  Flush();
  SelectCalcCell(cell);
  if (value.Type() == vauto::VT_BSTR || value.IsEmpty()) {
    Call(calc.cell, "setString", {Any(U(value.Text()))});  // an empty text empties the cell
  } else {
    Call(calc.cell, "setValue", {Any(value.AsDouble())});
    // The cell stores a date as a bare number, so only a format makes it show as one. A cell given
    // by a name that ParseRange() cannot read gets the number without that format.
    const DateKind kind = DateKindOf(value);
    auto where = ParseRange(cell);
    if (where && (kind == DateKind::kDay || kind == DateKind::kDayAndTime)) {
      // FormatDates() takes a grid of kinds as for a block write; a single cell such as "B3" gives
      // a grid of 1 by 1 at column 2, row 3.
      FormatDates(where->left, where->top, std::vector<std::vector<DateKind>>(
                                               static_cast<size_t>(where->Rows()),
                                               std::vector<DateKind>(static_cast<size_t>(where->Columns()), kind)));
    }
  }
}

std::string CalcSide::GetFormula(const std::string& cell) {
  Flush();
  SelectCalcCell(cell);
  OUString f;
  Call(calc.cell, "getFormula").Any() >>= f;
  return S(f);
}

void CalcSide::SetFormula(const std::string& cell, const std::string& formula) {
  Flush();
  SelectCalcCell(cell);
  Call(calc.cell, "setFormula", {Any(U(formula))});
}

// Gathers adjoining writes into one rectangle, so that filling a table row by row costs one call
// to the office instead of one per row. A write that is gathered returns before the office has
// seen it, so an error it causes appears at a later Flush().
void CalcSide::SetRangeValues(const std::string& range, const vauto::SafeArray& values) {
  // Upper() gives the last index and the elements are read from 0, so upper bounds 1 and 2 mean 2
  // rows and 3 columns.
  const int rows = values.Upper(1) + 1, columns = values.Upper(2) + 1;
  std::vector<std::vector<Any>> block(static_cast<size_t>(rows < 0 ? 0 : rows));
  std::vector<std::vector<DateKind>> kinds(block.size());
  bool dates = false;
  for (int i = 0; i < rows; ++i) {
    block[static_cast<size_t>(i)].reserve(static_cast<size_t>(columns));
    kinds[static_cast<size_t>(i)].reserve(static_cast<size_t>(columns));
    for (int j = 0; j < columns; ++j) {
      const vauto::Variant& v = values.At(i, j);
      block[static_cast<size_t>(i)].push_back(ToAny(v));
      const DateKind kind = DateKindOf(v);
      kinds[static_cast<size_t>(i)].push_back(kind);
      dates = dates || kind == DateKind::kDay || kind == DateKind::kDayAndTime;
    }
  }
  auto where = ParseRange(range);
  // Only a range whose size equals the array's may be gathered; a mismatch would break the
  // rectangle that Flush() sends.
  const bool fits = where && where->Rows() == rows && where->Columns() == columns;
  if (fits && pending_) {
    CellRange& p = *pending_;
    // Same columns, directly below: with A1:C1 waiting, A2:C2 makes it A1:C2. The rows are
    // appended whole.
    if (where->left == p.left && where->right == p.right && where->top == p.bottom + 1) {
      for (auto& r : block) pending_rows_.push_back(std::move(r));
      for (auto& k : kinds) pending_kinds_.push_back(std::move(k));
      pending_dates_ = pending_dates_ || dates;
      p.bottom = where->bottom;
      return;
    }
    // Same rows, directly to the right: with A1:C2 waiting, D1:D2 makes it A1:D2. Equal top and
    // bottom mean equal row counts, so `i` is valid in both blocks.
    if (where->top == p.top && where->bottom == p.bottom && where->left == p.right + 1) {
      for (size_t i = 0; i < block.size(); ++i) {
        for (auto& a : block[i]) pending_rows_[i].push_back(std::move(a));
        pending_kinds_[i].insert(pending_kinds_[i].end(), kinds[i].begin(), kinds[i].end());
      }
      pending_dates_ = pending_dates_ || dates;
      p.right = where->right;
      return;
    }
  }
  // A write that does not adjoin, such as a second one to the same cells, sends the waiting block
  // first, so writes reach the sheet in the order they were made.
  Flush();
  if (fits) {
    pending_ = *where;
    pending_rows_ = std::move(block);
    pending_kinds_ = std::move(kinds);
    pending_dates_ = dates;
    return;
  }
  // A name or a size the block cannot hold: the office says what is wrong with it.
  Sequence<Sequence<Any>> data(static_cast<sal_Int32>(block.size()));
  for (size_t i = 0; i < block.size(); ++i)
    data.getArray()[i] = Sequence<Any>(block[i].data(), static_cast<sal_Int32>(block[i].size()));
  SelectCalcCell(range);
  Call(calc.cell, "setDataArray", {Any(data)});
}

// Writes the waiting rectangle to the current sheet. Whatever reads the document or changes the
// current sheet must call this first, or it would miss the waiting values or send them to the
// wrong sheet.
void CalcSide::Flush() {
  if (!pending_) return;
  const CellRange where = *pending_;
  std::vector<std::vector<Any>> rows = std::move(pending_rows_);
  std::vector<std::vector<DateKind>> kinds = std::move(pending_kinds_);
  const bool dates = pending_dates_;
  // The waiting state is emptied before the office is called, so a write that fails is raised once
  // and not tried again by the next operation.
  pending_.reset();
  pending_rows_.clear();
  pending_kinds_.clear();
  pending_dates_ = false;
  Sequence<Sequence<Any>> data(static_cast<sal_Int32>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i)
    data.getArray()[i] = Sequence<Any>(rows[i].data(), static_cast<sal_Int32>(rows[i].size()));
  // CellRange counts from 1 and the office from 0, in the order left, top, right, bottom: A2:C3
  // becomes 0, 1, 2, 2.
  calc.cell = Call(calc.sheet, "getCellRangeByPosition",
                   {Any(sal_Int32(where.left - 1)), Any(sal_Int32(where.top - 1)), Any(sal_Int32(where.right - 1)),
                    Any(sal_Int32(where.bottom - 1))});
  Call(calc.cell, "setDataArray", {Any(data)});
  // Comes after the values, because the column widening that goes with date formats measures the
  // contents.
  if (dates) FormatDates(where.left, where.top, kinds);
}

// Swaps the red and blue bytes and keeps green: 0x000000FF, red for the facade, becomes 0xFF0000.
// The Flush() is inside the try, so a standard exception from an earlier gathered write is logged
// here too, not raised.
void CalcSide::SetColor(const std::string& cell, uint32_t colour) {
  try {
    Flush();
    SelectCalcCell(cell);
    // The facade's colours are 0x00BBGGRR; Calc's are 0xRRGGBB.
    const uint32_t rgb = (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
    Put(calc.cell, "CharColor", Any(static_cast<sal_Int32>(rgb)));
  } catch (const std::exception& e) {
    log_(1, std::string("SetColor(): ") + e.what());
  }
}

// Moves the cells from this one downwards in its column; the other columns stay in place.
void CalcSide::InsertCell(int row, int column) {
  Flush();
  SelectCalcCell(CellAddr(row, column));
  css::table::CellRangeAddress address;
  Get(calc.cell, "RangeAddress").Any() >>= address;
  Call(calc.sheet, "insertCells", {Any(address), Any(css::sheet::CellInsertMode_DOWN)});
}

// Flushes by itself, so the width, alignment, shrink and rotation setters need no Flush() of their
// own. A name with a digit in it is taken as cells, one without as whole columns.
void CalcSide::SelectCellsOrColumns(const std::string& name) {
  Flush();
  auto colon = name.find(':');
  bool columns_only = name.find_first_of("0123456789") == std::string::npos;
  if (!columns_only) {
    SelectCalcCell(name);
    return;
  }
  // Row 1 is added so that ParseRange() can read a bare column: "B:Z" is parsed as "B1" and "Z1",
  // giving columns 1 to 25 counted from 0. A single "C" serves as both ends.
  auto first = ParseRange(name.substr(0, colon) + "1");
  auto last = ParseRange((colon == std::string::npos ? name : name.substr(colon + 1)) + "1");
  if (!first || !last) calc.Raise("no such columns: " + name);
  // Rows 0 to 1048575 are the full height of a sheet.
  calc.cell = Call(calc.sheet, "getCellRangeByPosition",
                   {Any(sal_Int32(first->left - 1)), Any(sal_Int32(0)), Any(sal_Int32(last->left - 1)),
                    Any(sal_Int32(1048575))});
}

void CalcSide::SetColumnWidth(const std::string& columns, double width) {
  SelectCellsOrColumns(columns);
  // The width is a property of the columns, not of the cells. It is given in hundredths of a
  // millimetre, so 10 characters become 2000, or 20 mm.
  AutoValue cols = Call(calc.cell, "getColumns");
  // Excel counts widths in characters of the standard font, about 2 mm each.
  Put(cols, "Width", Any(static_cast<sal_Int32>(width * 200)));
}

void CalcSide::SetHorizontalAlignment(const std::string& range, int align) {
  SelectCellsOrColumns(range);
  // An alignment other than left, center or right falls back to the standard one.
  css::table::CellHoriJustify j = css::table::CellHoriJustify_STANDARD;
  if (align == kAlignLeft) j = css::table::CellHoriJustify_LEFT;
  if (align == kAlignCenter) j = css::table::CellHoriJustify_CENTER;
  if (align == kAlignRight) j = css::table::CellHoriJustify_RIGHT;
  Put(calc.cell, "HoriJustify", Any(j));
}

void CalcSide::SetShrinkToFit(const std::string& range, bool shrink) {
  SelectCellsOrColumns(range);
  Put(calc.cell, "ShrinkToFit", Any(shrink));
}

void CalcSide::SetOrientation(const std::string& range, int degrees) {
  SelectCellsOrColumns(range);
  // RotateAngle is in hundredths of a degree: 90 becomes 9000.
  Put(calc.cell, "RotateAngle", Any(static_cast<sal_Int32>(degrees * 100)));
}

// Protects the sheets one by one with the same password. An exception stops the loop and leaves
// the earlier sheets protected; the result is otherwise 1.
int CalcSide::ProtectAll(const std::string& password) {
  Flush();
  int n = calc.SheetCount();
  for (int s = 0; s < n; ++s) {
    AutoValue sh = Call(calc.sheets, "getByIndex", {Any(sal_Int32(s))});
    Call(sh, "protect", {Any(U(password))});
  }
  return 1;
}

int CalcSide::UnprotectAll(const std::string& password) {
  Flush();
  int n = calc.SheetCount();
  for (int s = 0; s < n; ++s) {
    AutoValue sh = Call(calc.sheets, "getByIndex", {Any(sal_Int32(s))});
    Call(sh, "unprotect", {Any(U(password))});
  }
  return 1;
}

bool CalcSide::IsSheetProtected() {
  Flush();
  bool p = false;
  Call(calc.sheet, "isProtected").Any() >>= p;
  return p;
}


// Success is told by `started`, not by the result, which is never null.
std::unique_ptr<CalcSide> MakeCalcSide(const OfficeLog& log, const OfficeOptions& options, bool* started) {
  auto side = std::make_unique<CalcSide>(log);
  *started = false;
  if (!side->calc.Start(options)) {
    log(1, "Calc not started: " + side->calc.ErrorText());
    // The side is returned even so, because xOffice forwards calls to it without a null check and
    // reads the error text from it.
    return side;
  }
  try {
    side->SetName(side->calc.ProductName());
  } catch (const std::exception&) {
    // A missing product name is no reason to give up an office that runs.
    side->SetName("Calc");
  }
  *started = true;
  return side;
}

}  // namespace vsheet
