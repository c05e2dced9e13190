// What the core's tick (mainThread) runs for the core's own parts: the commands handed over with
// Send2MainThread and the reloads asked for with RefreshCash. The parts that own a command or a
// cache register here (the job logs "LOGS=" with the data database, the configuration cache).
#pragma once

namespace vcore {

// A command of Send2MainThread: the whole text and the caller's code.
using MainThreadCommand = void (*)(const char* text, int code);
// Registers the command run for texts whose first key is `key` (compared without case).
void SetMainThreadCommand(const char* key, MainThreadCommand command);

// A reload of the configuration cache: 0 everything, else an object id.
using RefreshHook = void (*)(int code);
// Registers a reload called for every RefreshCash of this process at once, and by the tick for
// every notice of another program (once, however often it is registered).
void AddRefreshHook(RefreshHook hook);

// True while mainThread runs in this process.
bool MainThreadRunning();

}  // namespace vcore
