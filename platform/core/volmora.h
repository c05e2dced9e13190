// The core library: the operations every program of the system calls for logging, settings,
// key texts and translation. Results follow the system's convention: 1 (or a count) on success,
// 0 or a negative code on failure.
//
// Where things live: settings in the installation's key store (key "SOFTWARE\Volmora" of
// <home>/Settings/registry.ini), the operator log in "<DataPath>/Logs/volmora.log", thread logs
// in memory (common/thread_log.h).
#pragma once

#include <cstddef>

// ---- Logging -------------------------------------------------------------------------------

// Appends one line to the operator log and to syslog. A text beginning "@0", "@1" or "@2"
// carries its severity for the operator (0 alarm, 1 warning, 2 notice); `level` says which part
// of the system wrote it. Line breaks inside the text become blanks.
void Log(int level, const char* text);
// The same without a level.
void Log0(const char* text);

// Appends a line to the calling thread's log.
void ThrLog(int level, const char* text);
// Writes all thread logs into the open file `fd` at its position.
void ThrPrintLog(int fd);

// ---- Settings ------------------------------------------------------------------------------

// Reads the setting `name` into `buffer` (size bytes): a text with its NUL, a 32-bit integer as 4
// bytes, or a list of texts each ended by NUL plus a final NUL. Returns 1 when present, else 0
// and the buffer stays as the caller preset it. "DataPath", "PattPath" and "WebRoot" are always
// present: they default to the installation folder, its "Patterns" and its "WebRoot" folders.
// With size -1 the text in `buffer` is written as the setting's new value (1 on success).
int RgGet(const char* name, void* buffer, int size);

// ---- Key texts -----------------------------------------------------------------------------

// KEY=VALUE texts with the grammar of parameter strings (keys without regard to case).
// StrGetKey: copies the value of `key` into `value` (cut to size - 1); nonzero when present.
int StrGetKey(const char* text, const char* key, char* value, size_t size);
// StrSetKey: sets `key` to `value` in `text` (a buffer of `size` bytes), replacing the item when
// present, else appending it; the value is quoted when it needs it. 0 when the result does not
// fit (the text is then unchanged).
int StrSetKey(char* text, const char* key, const char* value, size_t size);
// StrDelKey: removes the item of `key`; nonzero when it was present.
int StrDelKey(char* text, const char* key);

// ---- Translation ---------------------------------------------------------------------------

// The text translated for the user interface: from "<DataPath>/Settings/translation.txt" (lines
// "text<TAB>translation", read once), or the text itself when there is no table or entry.
const char* ML(const char* text);
