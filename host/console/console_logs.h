// The log views of the control console and of the web page LOGVIEW: the log files of the data
// folder, the true last lines of one of them, numbered, and a line of the operator log as the
// views show it.
#pragma once

#include <string>
#include <string_view>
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

// A line of a log as the views show it. A line of the operator log whose level is the caller's
// bare number ("2026-01-05 10:00:00 [7] text": no severity mark) reads "[info 7]", as an operator
// expects beside the levels error, warning and notice; every other line stays as it is.
std::string ShownLogLine(std::string_view line);

}  // namespace vhost
