// The date-expression parser behind ScanDate, with the present moment given (for tests and for
// callers that evaluate several expressions against one moment).
#pragma once

#include <cstdint>

namespace vcore {

// ScanDate(text) evaluated at the moment `now`.
uint32_t ScanDateAt(const char* text, uint32_t now);

}  // namespace vcore
