// What the display tests' main could not set up: "" when the virtual display runs.
#pragma once

#include <string>

namespace tavrin::test {

const std::string& DisplayError();

}  // namespace tavrin::test
