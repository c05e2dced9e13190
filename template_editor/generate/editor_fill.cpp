// The editor's link tables and settings for the report fill.
#include "template_editor/generate/editor_fill.h"

#include <limits>
#include <map>
#include <memory>

#include "report_generator/spreadsheet/cell_names.h"

namespace tavrin {

namespace {

// Puts the editor's link tables and session into the form the shared report fill takes. The table
// conversion first walks the workbook to map sheet names to numbers, then copies parameter links,
// markers, queries and property links in table order, giving each a cell looked up through that
// map. A sheet name missing from the map ends the conversion with GenerateError. The settings are
// built separately; with link comments shown they hold a reference to the workbook, which must
// then outlive them.
inline constexpr int kEditorQueryLimit = 100000;

kalvor::LinkCell CellOf(const std::map<std::string, int>& sheets, const std::string& sheet, int row, int column) {
  auto it = sheets.find(sheet);
  if (it == sheets.end()) throw GenerateError("no sheet " + sheet);
  return kalvor::LinkCell{it->second, row, column, vsheet::CellAddr(row, column)};
}

}  // namespace

kalvor::FillTables FillTablesOf(const vlinks::LinkTables& tables, vsheet::Spreadsheet& book) {
  std::map<std::string, int> sheets;
  const int count = book.GetSheetCount();
  for (int s = 1; s <= count; ++s) {
    // GetSheetName takes no sheet number, so each sheet is selected before its name is read. The
    // last sheet stays selected afterwards.
    book.SelectSheet(s);
    sheets.emplace(book.GetSheetName(), s);
  }
  kalvor::FillTables fill;
  for (const vlinks::celldef& link : tables.cells) {
    kalvor::celldef c;
    // Assigning through the base copies just the link's own fields; the fields the fill adds keep
    // their defaults until Cell is set.
    static_cast<vlinks::celldef&>(c) = link;
    c.Cell = CellOf(sheets, link.SheetName, link.Row, link.Column);
    fill.cells.push_back(std::move(c));
  }
  // One record per marker, in the same order: GenerateReport copies Mark and Moment back to the
  // editor's table by index.
  for (const vlinks::dtdef& marker : tables.markers) {
    kalvor::dtrec m;
    static_cast<vlinks::dtdef&>(m) = marker;
    m.Cell = CellOf(sheets, marker.SheetName, marker.Row, marker.Column);
    fill.markers.push_back(std::move(m));
  }
  for (const vlinks::dsndef& q : tables.queries) {
    fill.queries.push_back({q.Text, CellOf(sheets, q.SheetName, q.Row, q.Column)});
  }
  for (const vlinks::propdef& p : tables.props) {
    kalvor::proprec r;
    r.Text = p.Text;
    r.PropKey = p.PropKey;
    r.SN = p.SN;
    r.Cell = CellOf(sheets, p.SheetName, p.Row, p.Column);
    fill.props.push_back(std::move(r));
  }
  return fill;
}

kalvor::FillSettings EditorFillSettings(const EditorSession& session, vsheet::Spreadsheet& book, bool show_links) {
  kalvor::FillSettings s;
  s.server = session.server;
  s.now = session.now;
  s.log = session.log;
  s.limits = kalvor::SheetLimits{session.max_row, session.max_col};
  s.max_slots = std::numeric_limits<int>::max();
  s.no_data = kalvor::NoDataStyle::kValue;
  s.strict_numbers = true;
  s.mark_bad_links = session.batch;
  s.query_limit = kEditorQueryLimit;
  s.missing_property = "(none)";
  if (show_links) {
    // The link's comment is shown while its values are written, and hidden again after.
    auto comment = std::make_shared<std::string>();
    // The text is held by a shared pointer, so copies of this callback see the same saved comment
    // between the call before a link and the call after it.
    s.link_progress = [&book, comment](const kalvor::celldef& link, bool before) {
      const std::string cell = vsheet::CellAddr(link.Row, link.Column);
      if (before) *comment = book.GetComment(cell);
      book.SetComment(cell, *comment, before);
    };
  }
  return s;
}

}  // namespace tavrin
