// The agent's task server: the host's status nodes, the core's tick in the tray agent's mode and
// the web service "DRAVENT" (the host's web server with the same site, on TCP 5082 by default,
// with a log of its own). The start string is the setting "Start.DRAVENT" when it is set.
#pragma once

#include <string>

namespace dravent {

inline constexpr char kWebStartString[] = "SERVICE=DRAVENT PORT=5082";

// The web service's start string: the setting "Start.DRAVENT", else kWebStartString.
std::string WebStartString();

// Makes the status nodes, starts the tick and the web service. 1, or 0 when the web service was
// refused (logged).
int StartAgentTasks();
// Stops every task and waits for their ends.
void StopAgentTasks();

}  // namespace dravent
