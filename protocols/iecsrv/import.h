// Handing a finished data document to the core's XML job entry (import, action 3): mode 1 from
// memory, mode 0 through a file of its own in the patterns folder (created exclusively under a
// unique name and removed after the import). A result of 0 or less is an error line on the
// connection's console and in the host's log.
#pragma once

#include <string>

#include "common/memory/mem.h"
#include "common/xml/zulxml.h"
#include "protocols/iecsrv/srv.h"

namespace iecsrv {

// Saves the document into `buffer` (emptied first) and imports it from there. The job's result.
int ImportFromMemory(vcommon::zulxml* doc, vcommon::mem* buffer);

// Saves the document into a new file in `folder` (made when absent) and imports it from there;
// the file is removed afterwards. The job's result, or -1 when the file cannot be written.
int ImportThroughFile(vcommon::zulxml* doc, const std::string& folder);

// Logs a result of 0 or less: "*** Import error %d" on the console and in the operator log (when
// s is given) and in the host's log.
void CheckImport(srv* s, int result);

// The patterns folder of the installation (setting "PattPath").
std::string PatternsFolder();

}  // namespace iecsrv
