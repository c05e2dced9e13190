// Thread logs: every thread keeps a ring of its last log lines, which the stop log, the crash
// report and the web pages print together. The core library's ThrLog/ThrPrintLog keep their
// lines here, and the host's general log calls DebugMsg and ThreadLog write into them.
#pragma once

#include <cstddef>

namespace vcommon {

// Lines kept per thread, and the longest line kept (longer lines are kept in several lines).
inline constexpr size_t kThreadLogLines = 256;
inline constexpr size_t kThreadLogLineMax = 2047;

// Appends one line (a trailing line feed is dropped) to the calling thread's ring.
void ThreadLogAppend(int level, const char* text);

// Writes every thread's ring, oldest line first, to the open file `fd` at its position. Logs of
// threads that have ended are kept (the most recent 64 of them). Returns the bytes written.
size_t ThreadLogPrint(int fd);

// Formats at most 1,024 characters, ends them with a line feed and hands them to ThreadLog.
void DebugMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats at most 2,047 characters into the calling thread's log at level 2.
void ThreadLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// An empty trace hook.
void ZulTrace(const char* text);

}  // namespace vcommon
