// What the README promises that tests hold the build to.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The programs of the README's table of programs (the rows "| `name` | ..." after the header
// "| Program | What it is |"), in the README's order; empty when the file or the table is missing.
std::vector<std::string> ReadmePrograms(const std::string& readme);

}  // namespace testing_support
