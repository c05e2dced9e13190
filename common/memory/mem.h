// The memory buffer `mem`: a growable byte buffer with printf-style and UTF-8 appends, saved to
// and loaded from files. Calls that read or write either a file or a `mem` take a FileOrMem, whose
// kind is fixed by the type the caller passes, never by the contents: a name that comes from
// outside is always a name. Data blocks are tracked-heap blocks (heap.h), so either side may grow
// or free a block the other allocated.
//
// A `mem` is owned by whoever declares it, valid after MemInit and released with MemFree; one
// thread uses it at a time. Its data is not NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vcommon {

struct mem {
  char marker[4];     // "@@@@" (set by MemInit; nothing reads it)
  uint32_t capacity;  // bytes allocated for data
  uint32_t length;    // bytes of data held (never above capacity)
  char* data;         // tracked block with its tag behind `capacity` bytes; NULL when none
  char* error;        // text of the last failed file operation (tracked block); NULL when none
};

void MemInit(mem* m);
void MemReset(mem* m);
void MemFree(mem* m);
// Empties the buffer and makes sure it holds n bytes: 1, or 0 with no data.
int MemMalloc(mem* m, size_t n);
// Makes room for n bytes, keeping the contents: 1, or 0 with an emptied buffer.
int MemRealloc(mem* m, size_t n);
// Appends n bytes: 1, or 0 with an emptied buffer. The buffer grows when the data would fill it
// exactly, to the smaller of twice the need and the need plus 512 bytes (plus an eighth of the
// need, when that is more).
int MemAdd(mem* m, const void* bytes, size_t n);
// Formats and appends the text (no terminator); the result of MemAdd.
int MemPrintf(mem* m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats, converts with UTF8 rules and appends the UTF-8 text (no terminator).
int MemPrintUTF8(mem* m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void MemSwap(mem* a, mem* b);
inline uint32_t MemLen(const mem* m) { return m->length; }
inline char* MemPtr(const mem* m) { return m->data; }
// Makes the formatted text (at most 2,047 characters) the buffer's error; returns 0.
int MemErr(mem* m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends the data to `file` (deleted first when `truncate`); the bytes written (`length`) or -1
// with the error "MemSave(%s) : GetLastError()=%d". With `free_after` the buffer is released in
// every case.
long MemSave(mem* m, const char* file, int free_after, int truncate);
// Replaces the contents by the whole file: 1, or -1.
int MemLoad(mem* m, const char* file);
// Appends n bytes of `stream` read from `offset`: the bytes read, or -1 when the file is shorter
// than the offset or no room can be made.
long MemRead(mem* m, FILE* stream, long offset, size_t n);

// Where bytes are read from or written to: a file by its name, a `mem`, or nothing (NULL of
// either). Built implicitly from a `const char*` (a name) or a `mem*`.
class FileOrMem {
 public:
  FileOrMem() = default;
  FileOrMem(std::nullptr_t) {}
  FileOrMem(const char* path) : path_(path) {}
  FileOrMem(mem* buffer) : buffer_(buffer) {}
  FileOrMem(const mem* buffer) : buffer_(const_cast<mem*>(buffer)), read_only_(true) {}

  bool empty() const { return path_ == nullptr && buffer_ == nullptr; }
  bool is_mem() const { return buffer_ != nullptr; }
  // The file name; NULL for a `mem` or nothing.
  const char* path() const { return path_; }
  // The buffer to read; NULL for a file or nothing.
  const mem* source() const { return buffer_; }
  // The buffer to write; NULL for a file, nothing or a buffer given as const.
  mem* target() const { return read_only_ ? nullptr : buffer_; }

 private:
  const char* path_ = nullptr;
  mem* buffer_ = nullptr;
  bool read_only_ = false;
};

// Converts a text to UTF-8 into dst (size bytes, NUL-terminated; cut at a character boundary
// when it does not fit, with a thread-log line). Valid UTF-8 passes unchanged, anything else is
// read as CP1251; in the output, bytes below 0x20 other than CR and LF become '.'. The source is
// not changed. Returns dst.
char* UTF8(const char* src, char* dst, size_t size);

}  // namespace vcommon
