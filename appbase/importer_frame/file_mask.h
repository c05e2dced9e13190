// The file mask of the console importers and job runners: a file name, or a folder and a name
// with the wildcards '*', '?' and '[...]', expanded by the program itself (a mask quoted on the
// shell reaches it unexpanded).
#pragma once

#include <string>
#include <vector>

namespace importer {

// True when the mask holds a wildcard ('*', '?' or '[').
bool HasWildcard(const std::string& mask);

// The paths that match the mask, in name order: every match of a mask with wildcards, or the
// named file itself when it exists. Empty when nothing matches.
std::vector<std::string> MatchingFiles(const std::string& mask);

}  // namespace importer
