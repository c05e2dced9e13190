// The template editor's fill of query links (the template's SQL on a read-only connection of
// the template's server), property links (a device property of the configuration) and its
// write-back of cell values into the archive.
#pragma once

#include <functional>
#include <string>

#include "appbase/db/volmora_db.h"
#include "report_generator/links/link_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"

namespace tavrin {

inline constexpr int kEditorQueryLimit = 100000;
inline constexpr int kWriteBackRows = 10000;

using SelectSheet = std::function<void(const std::string&)>;

// Fills the query links in table order. Throws GenerateError (a key that is no number, a second
// statement, a database failure).
void FillQueryLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, const std::string& server,
                    const SelectSheet& select_sheet);

// Fills the property links in table order ("(none)" where the device has no such property).
// Throws GenerateError on a database failure.
void FillPropertyLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, const std::string& server,
                       const SelectSheet& select_sheet);

struct WriteBackCount {
  int written = 0;
  int skipped = 0;  // rows that could not be written (no number, no date, refused by the archive)
};

// Writes the write-back links' columns into the archive through `data` (open on "Volmora"),
// attribute "H", and flushes the archive. Throws GenerateError when NROW is no number or the
// flush fails.
WriteBackCount WriteBackLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, vapp::volmora& data,
                              const SelectSheet& select_sheet);

}  // namespace tavrin
