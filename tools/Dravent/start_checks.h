// The agent's start: the service manager reached, the host not running as a plain program, one
// agent per installation (its lock held for the life of the process), and the host service
// started when it does not run. Refusals are told in a box and end the agent with their code.
#pragma once

#include <optional>

#include "platform/os/run_lock.h"
#include "tools/Dravent/host_service.h"

namespace dravent {

inline constexpr char kBoxTitle[] = "VolmoraAgent - клиентская часть службы";
inline constexpr char kHostLockName[] = "VolmoraHostMutex";
inline constexpr char kAgentLockName[] = "VolmoraAgentMutex";
inline constexpr int kExitRefused = 170;  // another agent runs, or the service may not be started

// Runs the checks: nothing when the agent goes on (holding `agent_lock`), else its exit code (0
// or 170) after the box. `may_control`: this user may start the service.
std::optional<int> CheckStart(HostService& service, vos::RunLock& agent_lock, bool may_control);

}  // namespace dravent
