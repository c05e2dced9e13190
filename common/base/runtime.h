// Small helpers over the runtime library: upper case, command lines, system error texts, UTC
// broken-down time, printf into a string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace vcommon {

// Upper-cases `text` in place with the runtime library's conversion; NULL stays NULL.
char* strupc(char* text);

// Joins the arguments of `argv` up to its NULL entry with single blanks (count is not
// consulted); the first argument is put in double quotes when it holds a blank. Returns a text
// allocated with malloc (the caller frees it), NULL when the allocation fails.
char* BuildCommandLine(int count, char* const* argv);

// The calling thread's last system error (errno) and its message text, cut to size - 1
// characters; an empty text when the system has none. Returns the error code.
int GetSysErr(char* buffer, size_t size);

// The broken-down UTC time of a time mark (kept per thread), NULL for the mark 0.
struct tm* GMTime(const uint32_t* mark);

// What vsnprintf makes of `format` and `args`, whatever its length (embedded NULs included);
// empty when `format` is NULL or the formatting fails. `args` is consumed as by vsnprintf: the
// caller still ends it with va_end.
std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace vcommon
