// ShellExec and help: a file opened the way the desktop opens it. A program file (executable)
// is started; any other file goes to the desktop's opener ("xdg-open"), which shows a page in
// the browser, a document in its program. Both are started with an argument vector, never
// through a shell, and not waited for.
#pragma once

#include <QString>

namespace stavlin {

// False when the file does not exist; otherwise hands it on and true (the outcome of the open
// itself is not examined).
bool ShellExec(const QString& file);

// "<data folder>/help/index.html".
QString HelpFile(const QString& data_path);

}  // namespace stavlin
