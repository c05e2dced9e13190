// The document's window on the Calc side: the active cell, the shape of a comment, printing and
// the office's own dialogs, reached through the document's controller.
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/GlobalSheetSettings.hpp>
#include <com/sun/star/sheet/XCellAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetAnnotationAnchor.hpp>
#include <com/sun/star/sheet/XSheetAnnotationShapeSupplier.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <vector>

#include "report_generator/spreadsheet/office_calc.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace vsheet {

using namespace css;
using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace {

// The document's model; raises when no workbook is open.
Reference<frame::XModel> ModelOf(CalcApp& calc) {
  // The query yields an empty reference when calc.document holds no model, so the test below
  // covers a workbook that was never opened.
  Reference<frame::XModel> model(calc.document.Any(), UNO_QUERY);
  if (!model.is()) throw SpreadsheetError("no workbook is open");
  return model;
}

// Looks the sheet up by its exact name in the open workbook. Raises SpreadsheetError if there is
// no workbook or no such sheet, so callers get a usable reference or an exception.
Reference<sheet::XSpreadsheet> SheetNamed(CalcApp& calc, const std::string& name) {
  Reference<sheet::XSpreadsheetDocument> doc(ModelOf(calc), UNO_QUERY);
  Reference<container::XNameAccess> sheets(doc->getSheets(), UNO_QUERY);
  // getByName would raise the office's own exception for an unknown name; asking first allows a
  // message that names the sheet.
  if (!sheets->hasByName(U(name))) throw SpreadsheetError("no sheet " + name);
  Reference<sheet::XSpreadsheet> sheet(sheets->getByName(U(name)), UNO_QUERY);
  if (!sheet.is()) throw SpreadsheetError("no sheet " + name);
  return sheet;
}

// Runs `f`, the office's own errors raised as SpreadsheetError.
template <class F>
auto Uno(F&& f) -> decltype(f()) {
  // Returning f() directly also works when `f` returns nothing, so the same wrapper serves
  // ActiveCell, which gives a value, and Print, which gives none. Exceptions other than
  // uno::Exception pass through unchanged.
  try {
    return f();
  } catch (const uno::Exception& e) {
    throw SpreadsheetError(S(e.Message));
  }
}

}  // namespace

// Reads sheet and selection from the controller of the open document. Rows and columns are 0-based
// in the office and 1-based in CellPlace, so cell B5, which is row 4 and column 1 there, comes
// back as row 5, column 2.
CellPlace CalcSide::ActiveCell() {
  return Uno([&] {
    auto model = ModelOf(calc);
    Reference<sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    Reference<view::XSelectionSupplier> selection(model->getCurrentController(), UNO_QUERY);
    if (!view.is() || !selection.is()) throw SpreadsheetError("the workbook has no view");
    CellPlace place;
    Reference<container::XNamed> named(view->getActiveSheet(), UNO_QUERY);
    place.sheet = S(named->getName());
    uno::Any chosen = selection->getSelection();
    Reference<sheet::XCellAddressable> one(chosen, UNO_QUERY);
    Reference<sheet::XCellRangeAddressable> range(chosen, UNO_QUERY);
    // A single cell is tried before a range. For a range the top left corner counts: with B3:D8
    // selected the result is row 3, column 2. A selection that is neither, such as a drawing
    // shape, raises an error.
    if (one.is()) {
      table::CellAddress a = one->getCellAddress();
      place.row = a.Row + 1, place.column = a.Column + 1;
    } else if (range.is()) {
      table::CellRangeAddress a = range->getRangeAddress();
      place.row = a.StartRow + 1, place.column = a.StartColumn + 1;
    } else {
      throw SpreadsheetError("no cell is selected");
    }
    return place;
  });
}

// The reverse of ActiveCell, taking the same 1-based CellPlace. Sheet and view are both looked up
// before anything changes, so an unknown sheet name leaves the window as it was.
void CalcSide::ActivateCell(const CellPlace& cell) {
  Flush();
  Uno([&] {
    auto model = ModelOf(calc);
    auto sheet = SheetNamed(calc, cell.sheet);
    Reference<sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    Reference<view::XSelectionSupplier> selection(model->getCurrentController(), UNO_QUERY);
    if (!view.is() || !selection.is()) throw SpreadsheetError("the workbook has no view");
    view->setActiveSheet(sheet);
    // getCellByPosition takes the column first, then the row, both 0-based.
    selection->select(uno::Any(sheet->getCellByPosition(cell.column - 1, cell.row - 1)));
  });
}

// Changes only the height of the comment's shape, in hundredths of a millimetre. If the cell
// offers no annotation shape the call returns silently.
void CalcSide::SetCommentHeight(const std::string& cell, int height) {
  Flush();
  // Must come before the query below, which works on calc.cell.
  SelectCalcCell(cell);
  Uno([&] {
    Reference<sheet::XSheetAnnotationAnchor> anchor(calc.cell.Any(), UNO_QUERY);
    if (!anchor.is()) return;
    Reference<sheet::XSheetAnnotationShapeSupplier> shaped(anchor->getAnnotation(), UNO_QUERY);
    if (!shaped.is()) return;
    Reference<drawing::XShape> shape = shaped->getAnnotationShape();
    // The shape takes only a complete size, so the present one is read first to keep its width.
    awt::Size size = shape->getSize();
    size.Height = height;
    shape->setSize(size);
  });
}

// Prints the active sheet, to `file` if a name is given and otherwise to the printer. Without a
// workbook it does nothing, where ModelOf would raise an error.
void CalcSide::Print(const std::string& file) {
  if (!HasWorkbook()) return;
  Flush();
  Uno([&] {
    // Calc prints the active sheet when it is told not to print them all.
    sheet::GlobalSheetSettings::create(calc.Context())->setPrintAllSheets(false);
    // The first option makes print() return only when the job is done; by default it may return
    // while printing still goes on.
    std::vector<beans::PropertyValue> options(1);
    options[0].Name = "Wait";
    options[0].Value <<= true;
    if (!file.empty()) {
      options.emplace_back();
      options.back().Name = "FileName";
      options.back().Value <<= U(file);
    }
    // A model that cannot print raises a UNO exception here, which Uno turns into
    // SpreadsheetError.
    Reference<view::XPrintable> printable(ModelOf(calc), uno::UNO_QUERY_THROW);
    printable->print(uno::Sequence<beans::PropertyValue>(options.data(), static_cast<sal_Int32>(options.size())));
  });
}

// Sends a dispatch command to the frame that shows this workbook, so that it acts on this document
// and not on another office window.
void CalcSide::RunCommand(const char* command) {
  Flush();
  Uno([&] {
    auto model = ModelOf(calc);
    Reference<frame::XDispatchProvider> provider(model->getCurrentController()->getFrame(), UNO_QUERY);
    auto helper = frame::DispatchHelper::create(calc.Context());
    helper->executeDispatch(provider, U(command), "", 0, {});
  });
}

}  // namespace vsheet
