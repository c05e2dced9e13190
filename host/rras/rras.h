// The remote access manager (service RRAS, not in the host's start list): lends one modem of the
// installation to the system's remote-access service while the core's drivers do not need it,
// so that remote users can dial in, and takes it back when the core wants the modem.
//
// The service is a systemd unit named by the attribute "service" of the element profile/rras of
// "<DataPath>/Settings/VolmoraHost.xml" (default "RemoteAccess"), the modem by its attribute
// "modid" (TB_Modems.ModId, default 1). While the unit holds the modem the manager keeps the
// modem's port reserved through the core's port allocation, so that nobody else dials on it.
//
// Status values under the row's node: Active (a change to non-zero starts the manager over),
// Modem, Info and Service. Settings: "RRAS.Controller" (the program that controls units,
// default "systemctl"), "RRAS.EndWait" (seconds the end of the host waits for the unit to run,
// default 5).
#pragma once

#include "host/tasks/service_table.h"

namespace vhost {

// The service's entry (row RRAS); returns only at the end of the host.
void TaskRRAS(sriserv* row);

}  // namespace vhost
