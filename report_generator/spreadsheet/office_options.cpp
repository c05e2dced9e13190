// The operator's settings of the office start.
#include "report_generator/spreadsheet/office_options.h"

#include <cstdlib>

namespace vsheet {

OfficeOptions OperatorOfficeOptions() {
  OfficeOptions options;
  if (const char* p = std::getenv("VOLMORA_SOFFICE"); p && *p) options.program = p;
  if (const char* s = std::getenv("VOLMORA_OFFICE_START_SECONDS")) {
    const int seconds = std::atoi(s);
    if (seconds > 0) options.start_limit_ms = seconds * 1000;
  }
  return options;
}

}  // namespace vsheet
