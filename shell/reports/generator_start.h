// The start of the report generator for a generation: the program with its argument list, no
// shell between, in a session of its own (it goes on when the shell ends). The shell does not
// wait for it, but hears when it ends: the generator's exit code tells whether the report was
// produced, produced with links that show errors, or not produced, and the shell tells the
// operator so.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace stavlin::reports {

// The program's file name as the launcher looks for it.
inline constexpr const char* kGeneratorProgram = "Kalvor";

// The generator's exit codes that are no failure: the report was produced; it was produced, but
// links that could not be filled show their errors in their cells.
inline constexpr int kGeneratorProduced = 1;
inline constexpr int kGeneratorProducedWithErrors = 2;

// Starts `program` with `args`; false with `error` set when it could not be started. When it
// ends, `ended` (when given) receives its exit code (Kalvor's own code: a negative result comes as
// such, -(128 + signal) when a signal ended it) in the event loop of the calling thread; without
// `ended` the end is only reaped.
bool StartGenerator(const QString& program, const QStringList& args, QString* error,
                    std::function<void(int code)> ended = {});

// What the operator is told when the generator of the workbook `workbook` ended with `code`; ""
// when it produced the report without errors.
QString GeneratorEndMessage(int code, const QString& workbook);

}  // namespace stavlin::reports
