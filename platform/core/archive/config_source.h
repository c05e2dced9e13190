// The core's own connection to the local configuration database, for the passports and the
// enumerations that read it (no handle of a program is used for that).
#pragma once

#include <functional>

#include "platform/core/db/odbc_connection.h"

namespace vcore::config {

// Runs work(connection) under the connection's lock, opening it first when needed. false when it
// cannot be opened or `work` fails (the reason then goes to the thread log); a failed work drops
// the connection, so that the next call connects afresh.
bool WithConfig(const std::function<bool(odbc::Connection&)>& work);

// Drops the connection (the next WithConfig connects with the settings of that moment).
void ResetConfig();

}  // namespace vcore::config
