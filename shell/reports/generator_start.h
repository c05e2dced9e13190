// The start of the report generator for a generation: the program with its argument list, no
// shell between, detached (the shell neither waits for it nor reads its results).
#pragma once

#include <QString>
#include <QStringList>

namespace stavlin::reports {

// The program's file name as the launcher looks for it.
inline constexpr const char* kGeneratorProgram = "Kalvor";

// Starts `program` with `args`; false with `error` set when it could not be started.
bool StartGenerator(const QString& program, const QStringList& args, QString* error);

}  // namespace stavlin::reports
