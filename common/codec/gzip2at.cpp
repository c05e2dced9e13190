// gzip members in memory over zlib's raw inflate, and the rotating check value.
#include "common/codec/gzip2at.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/os/byte_order.h"

namespace vcommon {

// Decodes gzip data in memory into one NUL-terminated buffer; the check value computed first is
// independent of that and has no part in it. Decode copies data without the gzip magic and sends
// the rest to Inflate, which takes one member at a time: skip the header, inflate in small steps,
// append each step, then compare the trailer's CRC. Output already appended stays in place when a
// later step fails, so callers must look at the flags as well as the bytes.
uint32_t Crc32(const unsigned char* begin, const unsigned char* end, uint32_t start) {
  uint32_t value = start;
  for (const unsigned char* p = begin; p < end; ++p) {
    value = (value >> 8) ^ (((*p ^ value) & 0xFFu) << 24);
  }
  return value;
}

namespace {

constexpr unsigned char kMagic0 = 0x1F, kMagic1 = 0x8B;
constexpr unsigned kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr unsigned kFlagReserved = 0xE0;
constexpr size_t kStep = 4096;

bool IsMember(const unsigned char* src, size_t size, size_t pos) {
  return size - pos >= 2 && src[pos] == kMagic0 && src[pos + 1] == kMagic1;
}

}  // namespace

// The capacity leaves out the terminator, so the inline buffer must have granule + 1 bytes.
GzipMemoryReader::GzipMemoryReader(char* inline_buffer, size_t granule)
    : inline_(inline_buffer), granule_(granule), capacity_(granule) {}

GzipMemoryReader::~GzipMemoryReader() {
  if (psz_ != nullptr && psz_ != inline_) std::free(psz_);
}

void GzipMemoryReader::Decode(const void* data, size_t size, size_t limit) {
  if (data == nullptr) return;
  limit_ = limit;
  psz_ = inline_;
  psz_[0] = '\0';
  const auto* src = static_cast<const unsigned char*>(data);
  if (!IsMember(src, size, 0)) {
    transparent_ = true;
    Append(src, size);
    return;
  }
  Inflate(src, size, 0);
}

// Cuts the bytes to what the limit still allows, stores that part and returns false. The length
// never passes the limit, so the subtraction cannot wrap.
bool GzipMemoryReader::Append(const unsigned char* bytes, size_t n) {
  bool fits = n <= limit_ - length_;
  if (!fits) {
    n = limit_ - length_;
    over_limit_ = error_ = true;
  }
  if (length_ + n > capacity_) {
    // With a granule of 1024, a need of 3000 bytes gives 3072.
    size_t wanted = ((length_ + n) / granule_ + 1) * granule_;
    char* grown = static_cast<char*>(psz_ == inline_ ? std::malloc(wanted + 1)
                                                     : std::realloc(psz_, wanted + 1));
    // After a failed realloc the old block is still valid and stays owned by psz_.
    if (grown == nullptr) {
      error_ = true;
      return false;
    }
    if (psz_ == inline_) std::memcpy(grown, inline_, length_);
    psz_ = grown;
    capacity_ = wanted;
  }
  if (n > 0) std::memcpy(psz_ + length_, bytes, n);
  length_ += n;
  psz_[length_] = '\0';
  return fits;
}

// Zero can mean failure because a valid result lies at least 10 bytes past `pos`.
size_t GzipMemoryReader::SkipHeader(const unsigned char* src, size_t size, size_t pos) {
  if (size - pos < 10 || src[pos + 2] != Z_DEFLATED || (src[pos + 3] & kFlagReserved) != 0) {
    return 0;
  }
  unsigned flags = src[pos + 3];
  pos += 10;  // magic, method, flags, modification time, extra flags, OS
  if (flags & kFlagExtra) {
    if (size - pos < 2) return 0;
    size_t n = size_t{src[pos]} | size_t{src[pos + 1]} << 8;
    pos += 2;
    if (size - pos < n) return 0;
    pos += n;
  }
  for (unsigned flag : {kFlagName, kFlagComment}) {
    if ((flags & flag) == 0) continue;
    const void* zero = std::memchr(src + pos, 0, size - pos);
    if (zero == nullptr) return 0;
    pos = static_cast<size_t>(static_cast<const unsigned char*>(zero) - src) + 1;
  }
  if (flags & kFlagHcrc) {
    if (size - pos < 2) return 0;
    pos += 2;  // not verified
  }
  return pos;
}

void GzipMemoryReader::Inflate(const unsigned char* src, size_t size, size_t pos) {
  z_stream zs{};
  // Negative window bits select raw deflate, so zlib leaves the header and trailer to this code.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return;  // an empty output
  unsigned char out[kStep];
  while (pos < size && IsMember(src, size, pos)) {
    size_t body = SkipHeader(src, size, pos);
    if (body == 0) {
      error_ = true;
      break;
    }
    inflateReset(&zs);
    zs.next_in = const_cast<unsigned char*>(src + body);
    zs.avail_in = static_cast<uInt>(std::min(size - body, size_t{UINT32_MAX}));
    uLong crc = crc32(0L, Z_NULL, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
      zs.next_out = out;
      zs.avail_out = sizeof out;
      rc = inflate(&zs, Z_NO_FLUSH);
      size_t got = sizeof out - zs.avail_out;
      crc = crc32(crc, out, static_cast<uInt>(got));
      if (!Append(out, got)) rc = Z_DATA_ERROR;
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the input ends inside the member
    }
    if (rc != Z_STREAM_END) {
      // Input that ends early is not an error: the decoded part is kept and the flag stays as it
      // was.
      error_ = error_ || rc != Z_BUF_ERROR;
      break;
    }
    pos = static_cast<size_t>(zs.next_in - src);
    if (size - pos < 8) break;
    if (vos::Get32(src + pos) != static_cast<uint32_t>(crc)) {
      error_ = true;
      break;
    }
    pos += 8;  // the length field is read, not compared
  }
  inflateEnd(&zs);
}

}  // namespace vcommon
