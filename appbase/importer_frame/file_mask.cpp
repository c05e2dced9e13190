// Expanding the importers' file masks (see file_mask.h).
#include "appbase/importer_frame/file_mask.h"

#include <glob.h>
#include <unistd.h>

namespace importer {

bool HasWildcard(const std::string& mask) { return mask.find_first_of("*?[") != std::string::npos; }

std::vector<std::string> MatchingFiles(const std::string& mask) {
  std::vector<std::string> files;
  if (mask.empty()) return files;
  const bool wildcard = HasWildcard(mask);
  glob_t found{};
  int g = glob(mask.c_str(), wildcard ? 0 : GLOB_NOCHECK, nullptr, &found);
  for (size_t i = 0; g == 0 && i < found.gl_pathc; ++i) {
    // A plain name stands for itself when it exists (GLOB_NOCHECK hands it back either way).
    if (wildcard || access(found.gl_pathv[i], F_OK) == 0) files.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return files;
}

}  // namespace importer
