// The tracked heap: allocation functions that can append a tag naming the source file and line of
// an allocation, and a report of the tagged blocks still alive (DbgMemChk). Every block of these
// functions, tagged or not, is counted by the report; blocks are freed with Free.
//
// A tracked block of n requested bytes is n + 36 bytes long with the tag at offset n (unaligned):
// magic 0x1961, n, line, process id, thread id (32 bits each), then the last 15 characters of the
// source file name, NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcommon {

inline constexpr uint32_t kHeapTagMagic = 0x1961;
inline constexpr size_t kHeapTagSize = 36;

// Untagged blocks. _Malloc(0) gives a block of 1 byte; NULL when the heap refuses.
void* _Malloc(size_t n);
// p NULL: as _Malloc; n 0: frees p and returns NULL; else resizes.
void* _ReAlloc(void* p, size_t n);
void* _Calloc(size_t count, size_t size);
// A copy of the text; NULL for NULL.
char* _Strdup(const char* text);

// Tagged blocks: the tag is written at offset n (the text's terminator included for _Strdup_dbg).
void* _Malloc_dbg(size_t n, const char* file, int line);
void* _ReAlloc_dbg(void* p, size_t n, const char* file, int line);
void* _Calloc_dbg(size_t count, size_t size, const char* file, int line);
char* _Strdup_dbg(const char* text, const char* file, int line);
// Writes the tag at offset n of block (which must hold n + 36 bytes); returns block.
void* _DbgMark(void* block, size_t n, const char* file, int line);

// Frees a block of any of the functions above; NULL is accepted. Returns nonzero.
int Free(void* p);

// Does nothing and returns 0.
int MemChk();
// Writes the heap report into the thread log (DebugMsg): "==== M e m C h k", one
// "%s [%d] %d bytes" line per tagged block, "Total %d bytes in %d blocks", and
// "==== M e m C h k : end." (or ": break by time" after 3 s). Returns 0.
int DbgMemChk();

// Gives the heap's free memory back to the system (large buffers just freed). Any thread may call
// it at any time.
void ReturnFreeMemory();

// Tagged allocation with the caller's own file and line.
#define MALLOC_DBG(n) _Malloc_dbg((n), __FILE__, __LINE__)

}  // namespace vcommon
