// The text of a stored value as every program shows, prints and exports it: the web pages and
// the windowed programs alike. A double holds 15 significant decimal digits for certain; beyond
// them its text would show the noise of its binary form (0.30000000000000004 for 0.1 + 0.2).
#pragma once

#include <string>
#include <string_view>

namespace vcommon {

// `value` rounded to 15 significant digits, in the shortest plain decimal text that holds them:
// no exponent for any magnitude (1e-7 is "0.0000001", 1.2e20 "120000000000000000000"), no
// trailing zeros after the point and no point without decimals (2.5, 3, 100000.5), `separator`
// (any UTF-8 text) as the decimal point. A negative zero is "0", a value that is not a number
// (a row without a value) is "", the infinities are "inf" and "-inf".
std::string ValueText(double value, std::string_view separator = ".");

}  // namespace vcommon
