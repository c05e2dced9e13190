// Fuzz target: date expressions on arbitrary bytes, under a zone with summer time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/core/base/scan_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool zone = [] {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    return true;
  }();
  (void)zone;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parser reads a NUL-terminated text
  for (uint32_t now : {0u, 1711879200u, 0xFFFFFFFFu}) {
    // The same text at the same moment always gives the same mark.
    if (vcore::ScanDateAt(text.c_str(), now) != vcore::ScanDateAt(text.c_str(), now)) __builtin_trap();
  }
  return 0;
}
