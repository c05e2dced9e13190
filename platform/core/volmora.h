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

// ---- Time ----------------------------------------------------------------------------------
// Marks are seconds since 1970-01-01 00:00 UTC, unsigned 32-bit (valid to 2106). Period codes:
// 0 non-periodic, 1 day, 2 month, 3 quarter, 4 year, 5 week (Monday first), 6 accounting day,
// 7 accounting month, above 7 a length in seconds. Calendar periods follow the local clock (the
// machine's zone and summer time), so a day may last 23 or 25 hours; an accounting day or month
// begins at the hour of the setting "AccountingHour" (0..23, default 0: midnight) instead of at
// midnight. Lengths in seconds count from 1970-01-01 00:00 UTC. Results that would fall outside
// the mark range are held at 0 or 0xFFFFFFFF.

#include "common/timemod.h"

// The start of the period that holds `mark`, moved by n periods. Period 0 (and a negative one)
// gives the mark unchanged.
uint32_t ReduceSecond(uint32_t mark, int period, int n);
// The index of the period that holds `mark`, counted from the period of 1970-01-01 on the local
// clock (lengths in seconds: the local clock's seconds divided by the length, so that an hour's
// index skips or repeats where the clock does). 0 for period 0 or a negative one.
int Second2Ind(uint32_t mark, int period);
// The same on the UTC clock (lengths in seconds: mark / length).
int Second2IndGmt(uint32_t mark, int period);

// The mark of a local calendar reading (the earlier instant where the clock repeats an hour; a
// reading the clock skipped counts on from the change); 0 when it has no mark.
uint32_t SystemTime2Second(const SYSTEMTIME* st);
// The local calendar reading of a mark; 1, or 0 with 1970-01-01 00:00 when it cannot be converted.
int Second2SystemTime(uint32_t mark, SYSTEMTIME* st);
// The OLE automation date of the mark's local time.
double Second2OleDate(uint32_t mark);

// The mark of a date expression: CURRENT (now), CURDAY (today's start), LASTDAY (yesterday's
// start), LASTMON (last month's start), DAY<n> (start of the day n days back), MONTH<n> (start of
// the month n months back), a local date yyyy, yyyy/mm, yyyy/mm/dd or yyyy/mm/ddThh[:mm[:ss]]
// (separators '/', '-' or '.'; one or two digits after the year), or the XML documents' UTC time
// text yyyymmdd[Thh[mm[ss]]]. Keywords compare without regard to case; blanks around are
// ignored. 0 (and a thread-log line) for anything else, and for texts over 63 characters.
uint32_t ScanDate(const char* text);
