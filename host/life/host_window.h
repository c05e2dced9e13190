// The host's window on a server without a desktop. The control messages that the hidden main
// window received arrive as signals, taken on the window thread: SIGQUIT is KX_SHUTDOWN (stop the
// host, as the service's stop does), SIGUSR2 is KX_RESTART (restart it), SIGHUP the tray menu's
// "&Refresh". Only the host's own user (or root) can send them. The status window's text is
// printed by the control console's status command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vhost {

// Blocks the window thread's signals in the calling thread; main() calls it before any other
// thread starts, so that every thread leaves them to the window thread.
void BlockWindowSignals();
// Starts the window thread (mainDialog). 1, or 0 when it cannot be started.
int StartWindowThread();
// Asks the window thread to end without waiting for it (WM_CLOSE); JoinWindowThread waits.
void CloseWindowThread();
void JoinWindowThread();

// A control message of the window: KX_SHUTDOWN (0x8005) stops the host, KX_RESTART (0x8007)
// restarts it. 1 when handled, 0 for other messages.
int WndProc(uint32_t message);

// VolmoraEnum callback of the core's information record: reads NPROC, VERSHI and VERSLO into the
// host's globals; copies the record into `context` (kStatusTitleSize bytes) when given. 0: stop.
inline constexpr size_t kStatusTitleSize = 256;
int VolmoraEnumProc2(const char* record, void* context);

// The status window's title: the core's information record, then " Threads %d" with the
// connection count of the client-request server.
std::string StatusWindowText();

}  // namespace vhost
