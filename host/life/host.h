// The host's chief header: process-wide state of VolmoraHost shared by its parts, its start-up,
// main loop and stop (RunVolmoraHost), and the calls that begin a stop or a restart.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/tasks/host_state.h"

namespace vhost {

struct ccb;

// ---- Host globals ---------------------------------------------------------------------------

// 1: the host runs as the service (always so in VolmoraHost).
extern int IsService;
// Set when the host stops abnormally (a failed self test, a crash).
extern std::atomic<int> IsException;
// Start-up progress 0..8: 0 entered, 1 start time taken, 2 core library check, 3 status nodes
// made, 4 single-instance lock next, 5 pid file written, 6 services being started, 7
// client-request server next, 8 main loop.
extern std::atomic<int> HostState;
// The process's command line, its words separated by blanks.
extern char CommandLine[1024];
// Core library version (information record, VERSHI and VERSLO) and its NPROC value.
extern int VersHi, VersLo, NProc;
// Class name and title of the host's window.
extern const char ClassSRI[];
// The client-request server's list (NULL until the start-up has made it).
extern ccb* CCB;
// Process id of a copy started by ReStartZUL (0: none), and whether a restart was asked for.
extern std::atomic<int> RestartedPID;
extern std::atomic<int> fRestarted;
// Fault count of the last self test.
extern std::atomic<int> ecSelfTest;
// Severity digit of the line "start SHUTDOWN" ("@%d start SHUTDOWN"); below 0, as by default, the
// line carries none: an orderly stop is no warning.
extern std::atomic<int> WhenShutdown;
// Time mark of the first PrintThrLog call (names the stop log).
extern std::atomic<uint32_t> tmPrintThrLog;

// Exit codes of RunVolmoraHost besides 0: another instance holds the single-instance lock; the
// host stopped to be restarted (the service manager starts it again); the host cannot start.
inline constexpr int kExitAnotherInstance = 170;
inline constexpr int kExitRestart = 75;
inline constexpr int kExitStartFailed = -1;

// ---- Life of the host -----------------------------------------------------------------------

// The host's life on the service thread: start-up, the 200 ms main loop while `running` (NULL:
// IsRunning) is set, and the stop. Returns 0 after a normal stop, kExitRestart after a stop for a
// restart, 170 when another instance runs, -1 when the start fails (LZO, the lock file); those two
// also say why on standard error. A stop for a failed self test ends the process abnormally
// instead of returning.
int RunVolmoraHost(int argc, char** argv, std::atomic<int>* running, int service);

// Begins a stop of the host from any thread: the line "start SHUTDOWN", the stop log, every
// task asked to stop, the core's tick asked to end, the running flag cleared, the other
// processes that publish a pool asked to close. The argument is not read.
void ShutdownProg(int);
// Asks for a restart: after the stop the host ends with kExitRestart, and the service manager
// starts it again. 1.
int ReStartZUL();
// The other processes of this installation that publish a pool "AppData_<pid>": asked to close
// (kill 0: SIGTERM) or ended (kill 1: SIGKILL), all but this process and `spare`. Only a process
// of the same user whose program lies in the host's own program folder is signalled.
void TerminateProg(int spare, int kill);
// How many programs TerminateProg(spare, ...) would end: running, of this installation, ours.
int ProgramsToTerminate(int spare);
// Writes every thread log into "<data folder>/Logs/VolmoraHost_stop_<time>.log" (the same file
// for every call of one run).
void PrintThrLog();
// RefreshCash(0): the operator's refresh of the core's configuration cache.
void RefreshProg();

// ---- Bits of byte arrays (the alarm timetables) ---------------------------------------------

// Bit n lies in byte n / 8 under the mask 0x80 >> (n % 8).
uint16_t BitTst(const unsigned char* bytes, int n);
void BitSet(unsigned char* bytes, int n);
void BitClr(unsigned char* bytes, int n);

}  // namespace vhost
