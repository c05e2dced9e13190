// The last stage of a report fill, the one of both programs: property links (a device property
// of the configuration) and query links (the rows of the SQL that the template's author wrote,
// run on a read-only connection of the chosen server, with the marker references of its WHERE
// text replaced by marks).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appbase/db/volmora_db.h"
#include "report_generator/fill/fill_run.h"
#include "report_generator/fill/fill_tables.h"
#include "appbase/template_links/query_link.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace kalvor {

// The SQL of a query link: "SELECT " and SELECT, " FROM " and FROM, " WHERE " and WHERE with
// its references "[NAME:shift]" replaced by the marks of the markers (0 for a name no marker
// has), " ORDER BY " and ORDERBY; the last three only when not empty. The shift of a reference is
// read by `rule`; nullopt when one breaks it.
std::optional<std::string> BuildQuery(std::string_view comment, const std::vector<dtrec>& markers,
                                      vlinks::ShiftRule rule);
// The same with the report generator's rule (the leading number of a shift).
std::string BuildQuery(std::string_view comment, const std::vector<dtrec>& markers);

// True when the SQL holds a ";" followed by more than blanks and semicolons (in quotes too).
bool HasSecondStatement(std::string_view sql);

// Opens `db` on `dsn` of the run's server and makes its session read-only. Throws vapp::DbError.
void OpenReadOnly(vapp::volmora& db, const FillSettings& settings, const std::string& dsn);

// Fills the property links, then the query links (whose SHIFT may move the cells below them,
// so the property links are written first). A link that fails (a database error, a query
// link's key that the settings refuse) is logged and, with the settings' mark_bad_links, shows
// the error in its cell while the other links are filled; the number of such links. Without
// mark_bad_links the first failure is thrown as vapp::DbError (the links after it stay unfilled).
int FillPropertyLinks(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);
int FillQueryLinks(vsheet::Spreadsheet& book, FillTables& tables, FillLog& log, int* current_sheet);

}  // namespace kalvor
