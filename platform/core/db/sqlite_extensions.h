// Extension loading of the embedded engine, switched off on every connection the core opens. The
// SQLite ODBC driver turns the engine's extension loading on when it opens a database, and then
// any statement could load a library into this process with load_extension(). The engine runs
// a hook of ours on every database it opens in this process; it remembers the handle, and the
// core turns the switch off again once the driver's connect has returned.
#pragma once

#include <string_view>

namespace vcore::odbc {

// Registers the engine's open hook once per process (later calls do nothing). The hook turns the
// switch off on the new handle, makes the SQL functions load_extension() fail, installs the check
// of the thread's statement deadline (statement_limits.h) and remembers the handle as the one
// this thread opened last.
void GuardEngineOpens();

// Turns the engine's extension loading off on the database this thread's last connect opened,
// and forgets it: the database's handle (sqlite3*), or NULL when there was none (the driver did
// not open a database through the process's engine, and the connection may not be used).
void* SwitchOffExtensionsOfLastOpen();

// Forgets the handle of this thread's last open (before a connect).
void ForgetLastOpen();

// True when a connection string asks the driver to load extensions (its option LoadExt).
bool AsksForExtensions(std::string_view connection_string);

}  // namespace vcore::odbc
