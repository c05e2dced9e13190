// The template editor's Generate: turns the open template into a report in place. It scans and
// checks the links (a batch run's check stops at no link: those that cannot be filled show why
// in their cells), asks the dates (in batch mode the asked markers take the current time),
// fills the parameter, property and query links through the report generator's fill with the
// editor's settings (editor_fill.h), writes the write-back links into the archive (only for a
// user with the data-edit right), flushes the archive and switches the editor to view mode.
#pragma once

#include <string>

#include "appbase/template_links/link_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/storage/editor_session.h"

namespace tavrin {

struct GenerateOutcome {
  bool completed = false;   // the report is ready (view mode)
  int values_read = 0;      // values of the parameter links
  int bad_links = 0;        // links that could not be filled (in a batch run their cells say why)
  double seconds = 0;       // time of the fill
  int written_back = 0;     // archive values written by write-back links
  int skipped_rows = 0;     // write-back rows that could not be written
  std::string error;        // why it ended early ("" when it ran through or the user stopped it)
};

// Generates the report of the open template `t` in `book`. The final message goes through `ui`:
// the progress line "Отчет готов: ..." in batch mode, a box otherwise.
GenerateOutcome GenerateReport(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
                               vlinks::LinkTables& tables);

}  // namespace tavrin
