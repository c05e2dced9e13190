// The host's process-wide state that its services read: the running flag that a stop clears,
// the data folder, and the operator log call. The host's life (host/life/host.h) sets them.
#pragma once

#include <atomic>

namespace vhost {

// Running flag used when no other is handed in.
extern std::atomic<int> IsRunning;
// The running flag that a stop clears: the one the main loop watches.
extern std::atomic<std::atomic<int>*> ppIsRunning;
// The stop as a descriptor: it polls readable from SignalHostStop (the stop sequence, after the
// running flag was cleared) until ClearHostStop (a start), so that threads blocked on their
// sockets see the stop at once; -1 when the system gives none.
int HostStopFd();
void SignalHostStop();
void ClearHostStop();
// The data folder ("DataPath", back-slashes turned to '/').
extern char VolmoraPath[256];

// The operator log: formats at most 1023 characters and writes them with the core's Log.
void FormatLog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vhost
