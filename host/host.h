// The host's chief header: process-wide state of VolmoraHost shared by its parts.
#pragma once

#include <atomic>

// Running flag used when no other is handed in.
extern std::atomic<int> IsRunning;
// The running flag that a stop clears: IsRunning, or the service's own flag once it runs.
extern std::atomic<std::atomic<int>*> ppIsRunning;

// Begins a stop of the host from any thread: asks every task to stop (without waiting) and
// clears the running flag. The argument is not read.
void ShutdownProg(int);
