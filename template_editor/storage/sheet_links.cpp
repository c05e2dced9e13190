// The link scanner's view of a spreadsheet of the facade.
#include "template_editor/storage/template_store.h"

#include <cstdio>

#include "report_generator/spreadsheet/cell_names.h"

namespace tavrin {

// Lets the link scanner read and edit the cell comments of one open spreadsheet. Calls about one
// sheet select it first, by number or by name, and then act on the selected sheet. That selection
// is shared state in the book and is not put back afterwards, so a caller can't count on the sheet
// that was selected before the call.
int SheetLinks::SheetCount() { return book_.GetSheetCount(); }

std::string SheetLinks::SheetName(int sheet) {
  book_.SelectSheet(sheet);
  return book_.GetSheetName();
}

std::vector<vlinks::CellComment> SheetLinks::Comments(int sheet) {
  std::vector<vlinks::CellComment> out;
  book_.SelectSheet(sheet);
  for (bool more = book_.FindFirstComment(); more; more = book_.FindNextComment()) {
    vlinks::CellComment c;
    // An address such as R3C5 gives row 3 and column 5; a comment whose address doesn't yield both
    // numbers is left out of the result.
    if (std::sscanf(book_.GetCommentCellRC().c_str(), "R%dC%d", &c.Row, &c.Column) != 2) continue;
    c.Text = book_.GetCommentText();
    out.push_back(std::move(c));
  }
  return out;
}

bool SheetLinks::SelectSheetNamed(const std::string& sheet) {
  const int n = book_.GetSheetCount();
  // Sheets are numbered from 1 to n. When no name matches, the last sheet stays selected.
  for (int s = 1; s <= n; ++s) {
    book_.SelectSheet(s);
    if (book_.GetSheetName() == sheet) return true;
  }
  return false;
}

void SheetLinks::ShowCell(const std::string& sheet, int, int) { SelectSheetNamed(sheet); }

void SheetLinks::DeleteComment(const std::string& sheet, int row, int column) {
  if (!SelectSheetNamed(sheet)) throw vsheet::SpreadsheetError("no sheet " + sheet);
  book_.SetComment(vsheet::CellAddr(row, column), "", false);
}

void SheetLinks::ReplaceComment(const std::string& sheet, int row, int column, const std::string& text) {
  if (!SelectSheetNamed(sheet)) throw vsheet::SpreadsheetError("no sheet " + sheet);
  book_.SetComment(vsheet::CellAddr(row, column), text, false);
}

void SheetLinks::UnprotectSheets() { book_.UnprotectAll(session_.sheet_key); }
void SheetLinks::ProtectSheets() { book_.ProtectAll(session_.sheet_key); }

}  // namespace tavrin
