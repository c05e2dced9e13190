// The template editor's write-back of cell values into the archive: the cells below each
// write-back link (a value, and its date to its right) become archive values of its parameter,
// written by the fill's write-back (report_generator/fill/fill_writeback.h) with the editor's
// rules: a column ends at its first empty value cell; a row whose value is no number (numeric
// text counts), whose date cell holds no date, or that the archive refuses is skipped; the values
// carry the attribute "H"; no hour is split.
#pragma once

#include <functional>
#include <string>

#include "appbase/db/volmora_db.h"
#include "appbase/template_links/link_tables.h"
#include "report_generator/fill/fill_writeback.h"
#include "report_generator/spreadsheet/spreadsheet.h"
#include "template_editor/generate/editor_fill.h"

namespace tavrin {

inline constexpr int kWriteBackRows = 10000;

using SelectSheet = std::function<void(const std::string&)>;
using kalvor::WriteBackCount;

// The rules of the editor's write-back.
kalvor::WriteBackRules EditorWriteBackRules();

// Writes the write-back links' columns into the archive through `data` (open on "Volmora") and
// flushes the archive. Throws GenerateError when NROW is no number or the archive fails.
WriteBackCount WriteBackLinks(vsheet::Spreadsheet& book, const vlinks::LinkTables& tables, vapp::volmora& data,
                              const SelectSheet& select_sheet);

}  // namespace tavrin
