// The editor's workbook in Calc. The facade serves values, comments, protection and storing;
// the active cell, the comment shape, printing and the office's dialogs are reached through the
// document's controller directly.
#include "template_editor/window/editor_workbook.h"

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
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
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/view/XPrintable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "report_generator/spreadsheet/calc_app.h"
#include "report_generator/spreadsheet/office_process.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/uno_text.h"

namespace tavrin {

using namespace css;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using vsheet::S;
using vsheet::U;
using rtl::OUString;
namespace fs = std::filesystem;

namespace {

// The height of a link's comment: 150 points in hundredths of a millimetre.
constexpr sal_Int32 kTallCommentHeight = 5292;

// The document's model, or nothing.
Reference<frame::XModel> Model(vsheet::xOffice& office) {
  vsheet::CalcApp* calc = office.Calc();
  if (!calc) return {};
  return Reference<frame::XModel>(calc->document.Any(), UNO_QUERY);
}

Reference<frame::XModel> NeedModel(vsheet::xOffice& office) {
  auto model = Model(office);
  if (!model.is()) throw vsheet::SpreadsheetError("no workbook is open");
  return model;
}

Reference<sheet::XSpreadsheet> SheetNamed(vsheet::xOffice& office, const std::string& name) {
  Reference<sheet::XSpreadsheetDocument> doc(NeedModel(office), UNO_QUERY);
  Reference<container::XNameAccess> sheets(doc->getSheets(), UNO_QUERY);
  Reference<sheet::XSpreadsheet> sheet(sheets->getByName(U(name)), UNO_QUERY);
  if (!sheet.is()) throw vsheet::SpreadsheetError("no sheet " + name);
  return sheet;
}

Reference<table::XCell> CellOf(vsheet::xOffice& office, const CellRef& cell) {
  return SheetNamed(office, cell.sheet)->getCellByPosition(cell.column - 1, cell.row - 1);
}

// Calls a member through the office's own errors as SpreadsheetError.
template <class F>
auto Uno(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const uno::Exception& e) {
    throw vsheet::SpreadsheetError(S(e.Message));
  }
}

}  // namespace

std::string CellRef::A1() const { return vsheet::CellAddr(row, column); }

namespace {

// Whether the installed office has a window toolkit (the headless-only build has none).
bool OfficeHasWindows() {
  std::error_code ec;
  const fs::path program = fs::path(vsheet::OfficeProcess::ProgramPath()).parent_path();
  for (const auto& entry : fs::directory_iterator(program, ec)) {
    if (entry.path().filename().string().rfind("libvclplug_", 0) == 0) return true;
  }
  return false;
}

}  // namespace

EditorWorkbook::EditorWorkbook(bool visible) {
  if (visible && OfficeHasWindows()) {
    ::setenv("VOLMORA_OFFICE_VISIBLE", "1", 1);
    office_ = std::make_unique<vsheet::xOffice>(1);
    ::unsetenv("VOLMORA_OFFICE_VISIBLE");
    visible_ = office_->Started();
  }
  if (!visible_) office_ = std::make_unique<vsheet::xOffice>(1);
}

EditorWorkbook::~EditorWorkbook() = default;

bool EditorWorkbook::IsOpen() const { return office_->Calc() && office_->Calc()->document.IsObject(); }

void EditorWorkbook::Close() {
  if (!IsOpen()) return;
  if (vsheet::CalcApp* calc = office_->Calc()) {
    try {
      calc->Close();
    } catch (const std::exception&) {
      // A document the office cannot close goes with the office.
    }
  }
}

void EditorWorkbook::StoreTo(const std::string& path, int format) {
  if (format != vsheet::kFormatHtml) {
    auto ends = [&](const char* e) {
      std::string ext(e);
      return path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
    };
    format = ends(".xlsx") ? vsheet::kFormatXlsx : ends(".ods") ? vsheet::kFormatOds : vsheet::kFormatXls;
  }
  office_->SaveAs(path, format);
  if (office_->LastErrorText() != "OK") throw vsheet::SpreadsheetError(office_->LastErrorText());
}

CellRef EditorWorkbook::ActiveCell() {
  return Uno([&] {
    auto model = NeedModel(*office_);
    Reference<sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    Reference<view::XSelectionSupplier> selection(model->getCurrentController(), UNO_QUERY);
    if (!view.is() || !selection.is()) throw vsheet::SpreadsheetError("the workbook has no view");
    CellRef ref;
    Reference<container::XNamed> named(view->getActiveSheet(), UNO_QUERY);
    ref.sheet = S(named->getName());
    uno::Any chosen = selection->getSelection();
    Reference<sheet::XCellAddressable> one(chosen, UNO_QUERY);
    Reference<sheet::XCellRangeAddressable> range(chosen, UNO_QUERY);
    if (one.is()) {
      table::CellAddress a = one->getCellAddress();
      ref.row = a.Row + 1, ref.column = a.Column + 1;
    } else if (range.is()) {
      table::CellRangeAddress a = range->getRangeAddress();
      ref.row = a.StartRow + 1, ref.column = a.StartColumn + 1;
    } else {
      throw vsheet::SpreadsheetError("no cell is selected");
    }
    return ref;
  });
}

void EditorWorkbook::Select(const CellRef& cell) {
  Uno([&] {
    auto model = NeedModel(*office_);
    auto sheet = SheetNamed(*office_, cell.sheet);
    Reference<sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
    Reference<view::XSelectionSupplier> selection(model->getCurrentController(), UNO_QUERY);
    view->setActiveSheet(sheet);
    selection->select(uno::Any(sheet->getCellByPosition(cell.column - 1, cell.row - 1)));
  });
}

void EditorWorkbook::SelectSheetByName(const std::string& name) {
  const int n = office_->GetSheetCount();
  for (int s = 1; s <= n; ++s) {
    office_->SelectSheet(s);
    if (office_->GetSheetName() == name) return;
  }
  throw vsheet::SpreadsheetError("no sheet " + name);
}

std::string EditorWorkbook::CellComment(const CellRef& cell) {
  SelectSheetByName(cell.sheet);
  return office_->GetComment(cell.A1());
}

void EditorWorkbook::SetCellComment(const CellRef& cell, const std::string& text, bool tall) {
  SelectSheetByName(cell.sheet);
  office_->SetComment(cell.A1(), text, false);
  if (!tall) return;
  Uno([&] {
    Reference<sheet::XSheetAnnotationAnchor> anchor(CellOf(*office_, cell), UNO_QUERY);
    Reference<sheet::XSheetAnnotationShapeSupplier> shaped(anchor->getAnnotation(), UNO_QUERY);
    if (!shaped.is()) return;
    Reference<drawing::XShape> shape = shaped->getAnnotationShape();
    awt::Size size = shape->getSize();
    size.Height = kTallCommentHeight;
    shape->setSize(size);
  });
}

std::string EditorWorkbook::CellFormula(const CellRef& cell) {
  return Uno([&] { return S(CellOf(*office_, cell)->getFormula()); });
}

void EditorWorkbook::SetCellFormula(const CellRef& cell, const std::string& formula) {
  Uno([&] { CellOf(*office_, cell)->setFormula(U(formula)); });
}

vauto::Variant EditorWorkbook::CellValue(const CellRef& cell) {
  SelectSheetByName(cell.sheet);
  return office_->GetValue(cell.A1());
}

void EditorWorkbook::Protect(const std::string& key) {
  if (IsOpen()) office_->ProtectAll(key);
}

void EditorWorkbook::Unprotect(const std::string& key) {
  if (IsOpen()) office_->UnprotectAll(key);
}

bool EditorWorkbook::SheetProtected(int sheet) {
  office_->SelectSheet(sheet);
  return office_->IsSheetProtected();
}

void EditorWorkbook::Dispatch(const char* command) {
  Uno([&] {
    auto model = NeedModel(*office_);
    Reference<frame::XDispatchProvider> provider(model->getCurrentController()->getFrame(), UNO_QUERY);
    auto helper = frame::DispatchHelper::create(office_->Calc()->Context());
    helper->executeDispatch(provider, U(command), "", 0, {});
  });
}

void EditorWorkbook::RenderSheets(const std::string& path) {
  Uno([&] {
    office_->Flush();
    Reference<frame::XStorable> storable(NeedModel(*office_), UNO_QUERY);
    beans::PropertyValue filter;
    filter.Name = "FilterName";
    filter.Value <<= OUString("HTML (StarCalc)");
    storable->storeToURL(U(vsheet::CalcApp::FileUrl(path)), vsheet::SeqOf<beans::PropertyValue>({filter}));
  });
}

void EditorWorkbook::PrintPreview() { Dispatch(".uno:PrintPreview"); }

void EditorWorkbook::PageSetup() { Dispatch(".uno:PageFormatDialog"); }

void EditorWorkbook::PrintActiveSheet(const std::string& file) {
  if (!IsOpen()) return;
  Uno([&] {
    office_->Flush();
    // Calc prints the active sheet when it is told not to print them all.
    sheet::GlobalSheetSettings::create(office_->Calc()->Context())->setPrintAllSheets(false);
    std::vector<beans::PropertyValue> options(1);
    options[0].Name = "Wait";
    options[0].Value <<= true;
    if (!file.empty()) {
      options.emplace_back();
      options.back().Name = "FileName";
      options.back().Value <<= U(file);
    }
    Reference<view::XPrintable> printable(NeedModel(*office_), uno::UNO_QUERY_THROW);
    printable->print(uno::Sequence<beans::PropertyValue>(options.data(), static_cast<sal_Int32>(options.size())));
  });
}

int EditorWorkbook::SheetCount() { return IsOpen() ? office_->GetSheetCount() : 0; }

std::string EditorWorkbook::SheetName(int sheet) {
  office_->SelectSheet(sheet);
  return office_->GetSheetName();
}

}  // namespace tavrin
