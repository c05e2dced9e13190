// Decoding gzip data held in memory (CGZIP2AT) and the check value of symbol data (Crc32). The
// crash handler and the web server (gzip request bodies) use the decoder; both hand it data from
// outside, so the decoded size has a limit: past it decoding stops with an error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcommon {

// The check value of bytes [begin, end) from `start`: for every byte b, value = (value >> 8) XOR
// (((b XOR value) AND 0xFF) << 24). (A rotation with the byte XORed in, not a CRC polynomial.)
uint32_t Crc32(const unsigned char* begin, const unsigned char* end, uint32_t start);

// The largest decoded size unless the caller gives another.
inline constexpr size_t kGzipDefaultLimit = 16u * 1024 * 1024;

// The decoding behind CGZIP2AT; the output starts in the caller's inline buffer.
class GzipMemoryReader {
 public:
  GzipMemoryReader(const GzipMemoryReader&) = delete;
  GzipMemoryReader& operator=(const GzipMemoryReader&) = delete;

  // Set when decoding stopped on bad data, a failed check value, a zlib failure or the limit.
  bool error() const { return error_; }
  // Set when the data was not gzip and was copied unchanged.
  bool transparent() const { return transparent_; }
  // Set when the output reached the limit (error() is then set too).
  bool over_limit() const { return over_limit_; }

 protected:
  GzipMemoryReader(char* inline_buffer, size_t granule);
  ~GzipMemoryReader();
  void Decode(const void* data, size_t size, size_t limit);

  char* psz_ = nullptr;  // the output (NUL after it); NULL for a NULL source
  size_t length_ = 0;

 private:
  bool Append(const unsigned char* bytes, size_t n);
  // Skips a member header at `pos`: the offset of the deflate data, or 0 on a data error.
  size_t SkipHeader(const unsigned char* src, size_t size, size_t pos);
  void Inflate(const unsigned char* src, size_t size, size_t pos);

  char* inline_;
  size_t granule_;
  size_t capacity_;
  size_t limit_ = 0;
  bool error_ = false;
  bool transparent_ = false;
  bool over_limit_ = false;
};

// CGZIP2AT<N>(data, size[, limit]): decodes gzip data completely on construction. The result is
// `psz` and `Length`: the decoded bytes of every member, one after the other (a member whose check
// value fails ends the output after its data); data that does not begin with 1F 8B is copied
// unchanged; a NULL source gives NULL and 0; a zlib start failure an empty output. The output
// lives in an inline array of N bytes and moves to the heap, in steps of N, when it grows.
template <size_t N = 1024>
class CGZIP2AT : public GzipMemoryReader {
 public:
  CGZIP2AT(const void* data, size_t size, size_t limit = kGzipDefaultLimit)
      : GzipMemoryReader(buffer_, N) {
    Decode(data, size, limit);
    psz = psz_;
    Length = static_cast<int>(length_);
  }

  char* psz = nullptr;
  int Length = 0;

 private:
  char buffer_[N + 1] = {};
};

}  // namespace vcommon
