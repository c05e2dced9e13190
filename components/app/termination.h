// A stop request (SIGTERM, SIGINT, SIGHUP) ends a windowed program's event loop as its quit
// command does, so that its objects go in order: the office it started and that office's
// private folders, its temporary files. Without this the signal ends the process at once.
#pragma once

class QCoreApplication;

namespace vgui {

// From now on (after vos::HoldStopSignals, platform/os/stop_signals.h) a held stop signal quits `app`'s event loop.
void QuitOnStopSignals(QCoreApplication& app);

}  // namespace vgui
