// The link check of the template editor before a generation: every parameter link must name a
// known time marker and a parameter of the template's server; a link whose ObjId no longer
// matches its device serial number and MemInd is repaired in the workbook when the user agrees.
#pragma once

#include <string>

#include "appbase/template_links/link_tables.h"
#include "appbase/template_links/link_workbook.h"

namespace vlinks {

// Checks the parameter links of `tables` (scanned just before) against "VolmoraCNF" of
// `server` ("" = this one), in table order, and stops at the first link that fails: a FROM
// marker that no marker is named ("Error: неизвестная дата"), no parameter with the link's
// serial number and MemInd, or a repair the user declines. Each found parameter's Period is
// stored in its link; a repaired link gets the found ObjId and its comment is rewritten (the
// sheets' protection lifted around the change) and `*changed` is set. A database failure is
// shown as an error and fails the check. On failure the failing link's cell is shown. True
// when every link is valid or was repaired.
bool CheckLinks(LinkTables& tables, LinkWorkbook& book, LinkPrompter& prompter, const std::string& server,
                bool* changed = nullptr);

}  // namespace vlinks
