// The editor's workbook in Calc, served by the facade: values, comments, protection, storing,
// the active cell, printing and the office's dialogs.
#include "template_editor/window/editor_workbook.h"

#include "report_generator/spreadsheet/cell_names.h"
#include "report_generator/spreadsheet/file_formats.h"

namespace tavrin {

namespace {

// The height of a link's comment: 150 points in hundredths of a millimetre.
constexpr int kTallCommentHeight = 5292;

// Goes from the editor's cell type to the facade's; ActiveCell() does the reverse, field by field.
vsheet::CellPlace PlaceOf(const CellRef& cell) { return {cell.sheet, cell.row, cell.column}; }

}  // namespace

std::string CellRef::A1() const { return vsheet::CellAddr(row, column); }

EditorWorkbook::EditorWorkbook(const vsheet::OfficeOptions& options)
    : office_(std::make_unique<vsheet::xOffice>(1, options)) {}

EditorWorkbook::~EditorWorkbook() = default;

bool EditorWorkbook::IsOpen() const { return office_->HasWorkbook(); }

void EditorWorkbook::Close() { office_->Close(); }

// Only kFormatHtml is taken from the caller. Any other format is replaced by the one the file name
// stands for, so a path ending in .ods is stored as .ods whatever number came in.
void EditorWorkbook::StoreTo(const std::string& path, int format) {
  if (format != vsheet::kFormatHtml) format = vsheet::FileFormatOfName(path);
  office_->SaveAs(path, format);
  // The outcome of SaveAs is read from the office's error text; any text but "OK" becomes an
  // exception, so a failed store cannot pass for a finished one.
  if (office_->LastErrorText() != "OK") throw vsheet::SpreadsheetError(office_->LastErrorText());
}

CellRef EditorWorkbook::ActiveCell() {
  const vsheet::CellPlace place = office_->ActiveCell();
  return {place.sheet, place.row, place.column};
}

void EditorWorkbook::Select(const CellRef& cell) { office_->ActivateCell(PlaceOf(cell)); }

// Finds the sheet by selecting each one in turn from 1 and comparing its name. The match stays
// selected, which the cell methods rely on; when no name matches, the last sheet tried stays
// selected and the call throws.
void EditorWorkbook::SelectSheetByName(const std::string& name) {
  const int n = office_->GetSheetCount();
  for (int s = 1; s <= n; ++s) {
    office_->SelectSheet(s);
    if (office_->GetSheetName() == name) return;
  }
  throw vsheet::SpreadsheetError("no sheet " + name);
}

std::string EditorWorkbook::CellComment(const CellRef& cell) {
  // GetComment gets only an address such as "B3", without a sheet, so the right sheet must be
  // selected first. Even this read therefore changes the selected sheet.
  SelectSheetByName(cell.sheet);
  return office_->GetComment(cell.A1());
}

void EditorWorkbook::SetCellComment(const CellRef& cell, const std::string& text, bool tall) {
  SelectSheetByName(cell.sheet);
  office_->SetComment(cell.A1(), text, false);
  // Comes after SetComment, which replaces the cell's comment; the height is meant for the new
  // one.
  if (tall) office_->SetCommentHeight(cell.A1(), kTallCommentHeight);
}

std::string EditorWorkbook::CellFormula(const CellRef& cell) {
  SelectSheetByName(cell.sheet);
  return office_->GetFormula(cell.A1());
}

void EditorWorkbook::SetCellFormula(const CellRef& cell, const std::string& formula) {
  SelectSheetByName(cell.sheet);
  office_->SetFormula(cell.A1(), formula);
}

vauto::Variant EditorWorkbook::CellValue(const CellRef& cell) {
  SelectSheetByName(cell.sheet);
  return office_->GetValue(cell.A1());
}

// Does nothing while no workbook is open, as does Unprotect().
void EditorWorkbook::Protect(const std::string& key) {
  if (IsOpen()) office_->ProtectAll(key);
}

void EditorWorkbook::Unprotect(const std::string& key) {
  if (IsOpen()) office_->UnprotectAll(key);
}

// Leaves `sheet` selected, as SheetName() does.
bool EditorWorkbook::SheetProtected(int sheet) {
  office_->SelectSheet(sheet);
  return office_->IsSheetProtected();
}

void EditorWorkbook::RenderSheets(const std::string& path) { office_->SaveAs(path, vsheet::kFormatHtml); }

void EditorWorkbook::PrintPreview() { office_->ShowPrintPreview(); }

void EditorWorkbook::PageSetup() { office_->ShowPageSetup(); }

void EditorWorkbook::PrintActiveSheet(const std::string& file) { office_->Print(file); }

// Gives 0 without a workbook, so a loop from 1 to the count does not run.
int EditorWorkbook::SheetCount() { return IsOpen() ? office_->GetSheetCount() : 0; }

std::string EditorWorkbook::SheetName(int sheet) {
  office_->SelectSheet(sheet);
  return office_->GetSheetName();
}

}  // namespace tavrin
