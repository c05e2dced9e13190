// A stop request (SIGTERM, SIGINT, SIGHUP) ends a windowed program's event loop as its quit
// command does, so that its objects go in order: the office it started and that office's
// private folders, its temporary files. Without this the signal ends the process at once.
#pragma once

class QCoreApplication;

namespace vgui {

// Holds the stop signals back from every thread: call first in main, before any thread starts
// (the threads inherit the mask; programs the process starts get their own).
void HoldStopSignals();
// From now on a held stop signal quits `app`'s event loop.
void QuitOnStopSignals(QCoreApplication& app);

}  // namespace vgui
