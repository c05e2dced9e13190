/*
 * Scans the README line by line for the program table and collects the backquoted first cells
 * until a line of another shape ends it.
 */
#include "tests/support/readme.h"

#include <sstream>

#include "tests/support/temp_home.h"

namespace testing_support {

std::vector<std::string> ReadmePrograms(const std::string& readme) {
  std::istringstream in(ReadFile(readme));
  std::vector<std::string> programs;
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (!table) {
      table = line.starts_with("| Program | What it is |");
      continue;
    }
    if (line.starts_with("|---")) continue;
    if (!line.starts_with("| `")) break;
    // In "| `abc` |" the name starts at 3 and `end` is 6.
    const size_t end = line.find('`', 3);
    if (end == std::string::npos) break;
    programs.push_back(line.substr(3, end - 3));
  }
  return programs;
}

}  // namespace testing_support
