// The memory buffer over the tracked heap.
#include "common/memory/mem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/base/runtime.h"
#include "common/memory/heap.h"
#include "common/base/textcode.h"
#include "common/base/thread_log.h"

namespace vcommon {

namespace {

// Keeps a growable byte block and fills it from raw bytes, formatted text or files. Appends go
// through Grow, which may move the block and which empties the buffer when it cannot get room, so
// pointers into the data do not outlive an append. Data, capacity and length change together; the
// error text is a separate block that only a new error or MemFree releases.
void Empty(mem* m) {
  Free(m->data);
  m->data = nullptr;
  m->capacity = 0;
  m->length = 0;
}

// Grows the block so that it holds more than `need` bytes (see MemAdd). Small buffers double,
// capped at 512 bytes beyond the need; from 4 KiB on the step is an eighth of the need, so that
// a large buffer grows in a few dozen steps instead of one copy per 512 bytes.
int Grow(mem* m, uint64_t need) {
  if (need == 0) need = 1;
  // Strictly less: a block that would be exactly full also grows, leaving at least one spare byte.
  if (need < m->capacity) return 1;
  // A need of 100 gives 200 bytes, 1000 gives 1512, and 8000 gives 9000.
  uint64_t cap = std::min(need * 2, need + std::max<uint64_t>(512, need / 8));
  if (cap > UINT32_MAX) cap = need;
  if (cap > UINT32_MAX) {
    Empty(m);
    return 0;
  }
  char* p = static_cast<char*>(_ReAlloc_dbg(m->data, cap, __FILE__, __LINE__));
  if (p == nullptr) {
    Empty(m);
    return 0;
  }
  m->data = p;
  m->capacity = static_cast<uint32_t>(cap);
  return 1;
}

// The UTF-8 form of a text with the control bytes that XML and logs cannot hold turned to '.'.
std::string Utf8Text(const char* src) {
  std::string out = ToUtf8(src);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && c != '\r' && c != '\n') c = '.';
  }
  return out;
}

}  // namespace

void MemInit(mem* m) {
  std::memset(m, 0, sizeof *m);
  std::memcpy(m->marker, "@@@@", 4);
}

void MemReset(mem* m) { m->length = 0; }

void MemFree(mem* m) {
  Free(m->data);
  Free(m->error);
  MemInit(m);
}

int MemMalloc(mem* m, size_t n) {
  m->length = 0;
  // A block that is already large enough is kept with its capacity, so repeated use costs no
  // allocation. With n 0 on a fresh buffer this succeeds while data stays NULL.
  if (m->capacity >= n) return 1;
  Empty(m);
  if (n > UINT32_MAX) return 0;
  m->data = static_cast<char*>(_Malloc_dbg(n, __FILE__, __LINE__));
  if (m->data == nullptr) return 0;
  m->capacity = static_cast<uint32_t>(n);
  return 1;
}

int MemRealloc(mem* m, size_t n) { return Grow(m, n); }

int MemAdd(mem* m, const void* bytes, size_t n) {
  // The sum is made in 64 bits so that it cannot wrap past the 32-bit length. `bytes` must not
  // point into this buffer, since Grow may move the block.
  if (!Grow(m, static_cast<uint64_t>(m->length) + n)) return 0;
  if (n > 0) std::memcpy(m->data + m->length, bytes, n);
  m->length += static_cast<uint32_t>(n);
  return 1;
}

int MemPrintf(mem* m, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VFormat(fmt, ap);
  va_end(ap);
  return MemAdd(m, text.data(), text.size());
}

int MemPrintUTF8(mem* m, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = Utf8Text(VFormat(fmt, ap).c_str());
  va_end(ap);
  return MemAdd(m, text.data(), text.size());
}

// The error texts are not exchanged; each stays with its own buffer.
void MemSwap(mem* a, mem* b) {
  std::swap(a->capacity, b->capacity);
  std::swap(a->length, b->length);
  std::swap(a->data, b->data);
}

int MemErr(mem* m, const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Freed only after formatting, so the old error text may itself be an argument.
  Free(m->error);
  m->error = _Strdup_dbg(text, __FILE__, __LINE__);
  return 0;
}

long MemSave(mem* m, const char* file, int free_after, int truncate) {
  long result = -1;
  if (file != nullptr && *file != '\0') {
    if (truncate) ::unlink(file);
    FILE* f = std::fopen(file, "ab");
    if (f != nullptr) {
      size_t done = m->data != nullptr ? std::fwrite(m->data, 1, m->length, f) : m->length;
      // Buffered bytes may reach the file only at fclose, so its result decides success too.
      bool closed = std::fclose(f) == 0;
      if (done == m->length && closed) result = static_cast<long>(m->length);
    }
  } else {
    errno = ENOENT;
  }
  if (result < 0) MemErr(m, "MemSave(%s) : GetLastError()=%d", file != nullptr ? file : "", errno);
  // This also frees the error text just set; the caller is then left with only the -1.
  if (free_after) MemFree(m);
  return result;
}

int MemLoad(mem* m, const char* file) {
  FILE* f = file != nullptr ? std::fopen(file, "rb") : nullptr;
  if (f == nullptr) return -1;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0 || static_cast<unsigned long>(size) > UINT32_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return -1;
  }
  auto n = static_cast<size_t>(size);
  m->length = 0;
  if (n >= m->capacity && !MemMalloc(m, n)) {
    std::fclose(f);
    return -1;
  }
  size_t got = n > 0 ? std::fread(m->data, 1, n, f) : 0;
  std::fclose(f);
  m->length = static_cast<uint32_t>(got);
  return got == n ? 1 : -1;
}

long MemRead(mem* m, FILE* stream, long offset, size_t n) {
  if (stream == nullptr || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long len = std::ftell(stream);
  if (len < offset || offset < 0) {
    MemErr(m, "MemRead() : filelen(%ld) < offs(%ld)", len, offset);
    return -1;
  }
  if (!MemRealloc(m, static_cast<uint64_t>(m->length) + n) || std::fseek(stream, offset, SEEK_SET) != 0) {
    return -1;
  }
  size_t got = n > 0 ? std::fread(m->data + m->length, 1, n, stream) : 0;
  m->length += static_cast<uint32_t>(got);
  // A short read keeps what arrived: 20 bytes asked at offset 90 of a 100-byte file append 10 and
  // return 10, with the error set.
  if (got != n) MemErr(m, "MemRead() : fread(%zu) return %zu", n, got);
  return static_cast<long>(got);
}

char* UTF8(const char* src, char* dst, size_t size) {
  if (dst == nullptr || size == 0) return dst;
  std::string out = src != nullptr ? Utf8Text(src) : std::string();
  size_t n = out.size();
  if (n >= size) {
    // out[n] is the first byte dropped; while it is a continuation byte the cut moves back. With
    // size 3, the bytes 61 D1 8F are cut to 61.
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;  // whole characters
    DebugMsg("UTF8(): a text of %zu bytes cut to %zu bytes", out.size(), n);
  }
  std::memcpy(dst, out.data(), n);
  dst[n] = '\0';
  return dst;
}

}  // namespace vcommon
