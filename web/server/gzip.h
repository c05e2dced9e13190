// gzip members in memory: the writer CA2GZIPT (one member, raw deflate between the 10-byte header
// with operating system 0x0B and the CRC-32/length trailer), MemGZip and MemUnGZip over a `mem`.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "common/memory/mem.h"

namespace webserver {

// The work of CA2GZIPT; the output starts in the caller's inline array.
class GzipMemoryWriter {
 public:
  GzipMemoryWriter(const GzipMemoryWriter&) = delete;
  GzipMemoryWriter& operator=(const GzipMemoryWriter&) = delete;

  // False when the writer could not start or deflate failed (the output is then empty).
  bool ok() const { return ok_; }

 protected:
  GzipMemoryWriter(char* inline_buffer, size_t inline_size, size_t growth, int level, int strategy);
  ~GzipMemoryWriter();
  void Encode(const void* data, size_t size);

  char* psz_ = nullptr;
  size_t length_ = 0;

 private:
  bool Append(const void* bytes, size_t n);

  char* inline_;
  size_t capacity_;
  size_t growth_;
  int level_, strategy_;
  z_stream stream_{};
  int result_ = Z_OK;
  unsigned char* work_ = nullptr;
  uLong crc_ = 0;
  bool ok_ = false;
};

// CA2GZIPT<N, level, strategy>(data, size): one gzip member of the data, made on construction:
// `pgzip` and `Length`. No data (NULL) gives an empty result; so does a writer that cannot start
// (ok() tells the two apart). The output grows from an inline array of N bytes in steps of N.
template <size_t N = 10, int Level = -1, int Strategy = 0>
class CA2GZIPT : public GzipMemoryWriter {
 public:
  CA2GZIPT(const void* data, size_t size) : GzipMemoryWriter(buffer_, N, N, Level, Strategy) {
    if (data != nullptr) Encode(data, size);
    pgzip = psz_;
    Length = length_;
  }

  char* pgzip = nullptr;
  size_t Length = 0;

 private:
  char buffer_[N] = {};
};

// Replaces the buffer's contents by a gzip member of them. Returns the new length, or -1 when
// the writer could not make one (the buffer is then unchanged).
long MemGZip(vcommon::mem* m);
// Replaces gzip data in the buffer by what it decodes to (data that is not gzip stays). Returns
// the new length, or -1 on bad data or beyond the decoder's limit (the buffer is then unchanged).
long MemUnGZip(vcommon::mem* m);

}  // namespace webserver
