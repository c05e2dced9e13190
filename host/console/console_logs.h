// The control console's log viewer: the log files of the data folder and the true last lines of
// one of them, numbered.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vhost {

// The names of "<folder>/*.log*" (without regard to case), regular files only, in the order the
// folder lists them.
std::vector<std::string> ListLogFiles(const std::string& folder);

// The last `count` lines of the file as (line number from 1, text without CR and LF, cut to
// `width` characters), oldest first; a file of fewer lines is preceded by entries (0, "") so that
// there are always `count`. A last line without its line feed counts. False when the file cannot
// be read.
bool LastLines(const std::string& path, size_t count, size_t width,
               std::vector<std::pair<long, std::string>>* lines);

}  // namespace vhost
