// Small helpers over the runtime library: upper case, command lines, system error texts, UTC
// broken-down time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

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

}  // namespace vcommon
