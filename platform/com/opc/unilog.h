// The toolkit's logs: named logs that write lines into files, by level. A log is made on a file
// with a line format ("%!T" in it puts the time before each line) and the highest level it
// writes; another name's lines can be sent into it (the toolkit's own, kToolkitLog, into the
// program's). Refresh opens the file again (after it was moved away).
#pragma once

namespace vopc {

enum LogLevel : int { ll_FATAL = 0, ll_ERROR = 1, ll_WARNING = 2, ll_MESSAGE = 3, ll_INFO = 4, ll_DEBUG = 5, ll_TRACE = 6 };

inline constexpr const char* kToolkitLog = "LightOPC";

struct unilog;

// A log `name` on `file` (appended to; made for the installation's user and group only),
// `format` as above, the highest `level` written (-1: the default, ll_MESSAGE); `max_size` is not
// read. nullptr when the file cannot be opened.
unilog* unilog_Create(const char* name, const char* file, const char* format, long max_size, int level);
// The lines of `from` go into the log `to` from now on.
void unilog_Redirect(const char* to, const char* from, int flags);
void unilog_Delete(unilog* log);
void unilog_Refresh(const char* name);

// One line into a log (or into the log that its name is redirected to).
void UL_LOG(unilog* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void UL_NAMED(const char* name, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace vopc
