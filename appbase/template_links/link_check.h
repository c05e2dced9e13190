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
//
// `unattended` (nobody to answer: a batch run) asks nothing and stops at no link: a link whose
// FROM marker the template lacks is left to the fill, which shows why in its cell; one without
// its parameter gets kNoSuchParameter as its Error and the reason is shown as an error; a
// changed ObjId is taken into the link, the workbook left as it is. True unless the database fails.
bool CheckLinks(LinkTables& tables, LinkWorkbook& book, LinkPrompter& prompter, const std::string& server,
                bool* changed = nullptr, bool unattended = false);

}  // namespace vlinks
