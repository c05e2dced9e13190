// The template editor's write-back of cell values into the archive: the cells below each
// write-back link (a value, and its date to its right) become archive values of its parameter.
#pragma once

#include <functional>
#include <string>

#include "appbase/db/volmora_db.h"
#include "appbase/template_links/link_tables.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/generate/editor_fill.h"

namespace tavrin {

inline constexpr int kWriteBackRows = 10000;

using SelectSheet = std::function<void(const std::string&)>;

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
