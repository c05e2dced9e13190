// FillReport: turns an opened template into a report through the spreadsheet facade. It
// collects the links, resolves the parameter links on the chosen server, fixes the moments of
// the time markers, reads the archive values of every parameter link into its cells (again
// after each re-poll that asks for it) and fills the property and query links.
//
// FillValues is the part after the markers, which the template editor's generation calls too
// with its own links and markers and the settings where its fill differs (fill_run.h).
#pragma once

#include <string>

#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// 1 filled; 0 when the fill failed: the links could not be collected or resolved, a marker's
// cell held no date, the data database could not be opened, or the fill stopped early after a
// logged error (a database error of the property or query links). What was written before an
// early stop stays in the workbook. A parameter link that cannot be filled does not stop the
// fill: *bad_links (when given) counts them. The facade's own errors are raised.
int FillReport(vsheet::Spreadsheet& book, const FillSettings& settings, FillTables& tables, int* bad_links = nullptr);

// What the values' stages gave.
struct FillOutcome {
  bool complete = false;  // every stage ran through
  int values = 0;         // value positions read for the parameter links
  int bad_links = 0;      // links that could not be filled (parameter links: those of the last pass)
  std::string failure;    // why a stage stopped early or the first bad link's reason, "" when none
};

// The values' stages for links in `tables` whose markers have their moments: opens "Volmora"
// of the run's server, runs the parameter pass (again after each re-poll that asks for it),
// then fills the property links and the query links. `current_sheet` as in ParameterPass. Logs
// as FillReport does, and where bad links show their reasons in their cells an error line that
// counts them; the facade's own errors are raised.
FillOutcome FillValues(vsheet::Spreadsheet& book, const FillSettings& settings, FillTables& tables,
                       int* current_sheet);

}  // namespace kalvor
