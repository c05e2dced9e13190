// The link scanner of the template editor: reads every cell comment of the workbook and sorts
// the links into the link tables.
#pragma once

#include "appbase/template_links/cell_link.h"
#include "appbase/template_links/link_tables.h"
#include "appbase/template_links/link_workbook.h"

namespace vlinks {

// Rebuilds every table from the workbook: the comments of sheets 1..n in each sheet's search
// order, then each classified by its kind. A time marker that does not parse is dropped; a
// parameter link that does not parse, or a write-back link whose WRITEOID is no non-negative
// integer, shows its cell and asks Yes (delete the comment), No (leave it) or Cancel (stop
// classifying). `serial_of` fills the SN of parameter links that carry none. Sets the scanned
// flag. True when every comment was classified, false after Cancel (the tables then hold only
// the links before it, so nothing may be saved from them).
bool ScanCellLinks(LinkTables& tables, LinkWorkbook& book, LinkPrompter& prompter,
                   const SerialLookup& serial_of = {});

}  // namespace vlinks
