// A stop request (SIGTERM, SIGINT, SIGHUP) ends a windowed program's event loops at once, so that
// its objects go in order: the office it started and that office's private folders, its
// temporary files. Nobody is asked anything on the way: a question that is up goes away
// unanswered (as its escape button), and the prompter asks no new one, so unsaved changes are
// dropped, never saved. Without this the signal ends the process at once.
#pragma once

class QCoreApplication;

namespace vgui {

// From now on (after vos::HoldStopSignals, platform/os/stop_signals.h) a held stop signal ends
// `app`'s event loops (RequestStop).
void QuitOnStopSignals(QCoreApplication& app);

// What a stop signal does: StopRequested() becomes true and every running event loop of `app`'s
// thread ends, the open dialogs' too.
void RequestStop(QCoreApplication& app);

// True once a stop was requested: windows then close without questions.
bool StopRequested();
// Forgets a stop request: for tests, whose process goes on after one.
void ForgetStopRequest();

}  // namespace vgui
