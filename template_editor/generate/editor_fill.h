// The template editor's use of the report fill (report_generator/fill): its link tables in the
// fill's form, and the settings where the editor's fill differs from the report generator's.
#pragma once

#include <stdexcept>
#include <string>

#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "appbase/template_links/link_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/storage/editor_session.h"

namespace tavrin {

// A failure that ends the generation, with its text.
class GenerateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parameter links, markers, query and property links of `tables` with the numbers of their
// sheets in `book` (the write-back links stay the editor's own). Throws GenerateError for a
// sheet the workbook does not have.
kalvor::FillTables FillTablesOf(const vlinks::LinkTables& tables, vsheet::Spreadsheet& book);

// The fill's settings for the session: its server, clock and log, the sheet's own last row and
// column, no cut of a link's values, the no-data cells as values, strict query keys with the
// editor's default LIMIT 100000, "(none)" for a property the device lacks. A link that cannot be
// filled shows why in its cell in a batch run, as in the report generator (nobody sees a box
// there); interactively a parameter link is skipped and a query or property link ends the fill.
// With `show_links` each parameter link's comment is shown while it is filled.
kalvor::FillSettings EditorFillSettings(const EditorSession& session, vsheet::Spreadsheet& book, bool show_links);

}  // namespace tavrin
