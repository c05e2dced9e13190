// The severity an operator log line carries: a leading "@" and a number. 0 alarm, 1 warning, 2
// notice; reaction lines of scheduled jobs carry "@<reaction id - 1>", and every number the log
// does not know as a severity is shown as a notice (2).
#pragma once

namespace vcore {

// The severity of a log text: 0, 1 or 2 for "@<n>..." (n >= 2 gives 2), -1 without one.
int LogSeverity(const char* text);

}  // namespace vcore
