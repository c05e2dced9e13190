// The stop requests a program takes itself (SIGTERM, SIGINT, SIGHUP): held back from every
// thread and read from a descriptor, so that the program ends in order (its child processes and
// temporary folders removed) instead of at once.
#pragma once

namespace vos {

// Holds the stop signals back from the calling thread and every thread it starts afterwards:
// call first in main, before any thread starts (programs the process starts get their own mask).
void HoldStopSignals();
// A descriptor (non-blocking, close-on-exec) that reads readable while a held stop signal waits;
// -1 when it cannot be made.
int StopSignalDescriptor();

}  // namespace vos
