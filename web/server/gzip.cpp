// The gzip writer and the `mem` helpers over zlib.
#include "web/server/gzip.h"

#include <cstdlib>
#include <cstring>

#include "common/codec/gzip2at.h"
#include "platform/os/byte_order.h"

using namespace vcommon;

namespace webserver {
namespace {

// Builds a gzip member by hand around zlib's raw deflate. Encode collects compressed bytes in a
// work block of kWork bytes and passes them to Append, which starts in the caller's inline array
// and moves to the heap when that is full. MemGZip and MemUnGZip make their result in a second
// `mem` and swap it in last, so a failure on the way leaves the caller's buffer as it was.
constexpr size_t kWork = 4096;
constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x0B};

}  // namespace

GzipMemoryWriter::GzipMemoryWriter(char* inline_buffer, size_t inline_size, size_t growth,
                                   int level, int strategy)
    : psz_(nullptr), inline_(inline_buffer), capacity_(inline_size), growth_(growth ? growth : 1),
      level_(level), strategy_(strategy) {}

GzipMemoryWriter::~GzipMemoryWriter() {
  if (psz_ != nullptr && psz_ != inline_) std::free(psz_);
}

bool GzipMemoryWriter::Append(const void* bytes, size_t n) {
  if (psz_ == nullptr) psz_ = inline_;
  // The 10 header bytes fill a 10-byte inline array exactly; with 5 more, want is 15 and cap 15 /
  // 10 * 10 + 10 = 20. When malloc fails, the old block and length_ still stand.
  if (length_ + n > capacity_) {
    size_t want = length_ + n;
    size_t cap = (want / growth_) * growth_ + growth_;
    if (cap < capacity_ * 2) cap = capacity_ * 2;  // grow geometrically: one copy per doubling
    char* grown = static_cast<char*>(std::malloc(cap));
    if (grown == nullptr) return false;
    std::memcpy(grown, psz_, length_);
    if (psz_ != inline_) std::free(psz_);
    psz_ = grown;
    capacity_ = cap;
  }
  std::memcpy(psz_ + length_, bytes, n);
  length_ += n;
  return true;
}

void GzipMemoryWriter::Encode(const void* data, size_t size) {
  psz_ = inline_;
  crc_ = crc32(0L, Z_NULL, 0);
  // Negative window bits ask zlib for raw deflate, without a wrapper of its own: the gzip header
  // and trailer are appended here.
  result_ = deflateInit2(&stream_, level_, Z_DEFLATED, -MAX_WBITS, 8, strategy_);
  work_ = result_ == Z_OK ? static_cast<unsigned char*>(std::malloc(kWork)) : nullptr;
  if (result_ != Z_OK || work_ == nullptr) {
    if (result_ == Z_OK) deflateEnd(&stream_);
    return;
  }
  bool good = Append(kHeader, sizeof kHeader);
  // zlib counts input in 32-bit pieces; feed larger data in slices.
  const auto* in = static_cast<const unsigned char*>(data);
  size_t left = size;
  stream_.next_out = work_;
  stream_.avail_out = kWork;
  while (good && left > 0) {
    uInt slice = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    stream_.next_in = const_cast<unsigned char*>(in);
    stream_.avail_in = slice;
    while (good && stream_.avail_in > 0) {
      if (stream_.avail_out == 0) {
        good = Append(work_, kWork);
        stream_.next_out = work_;
        stream_.avail_out = kWork;
      }
      result_ = deflate(&stream_, Z_NO_FLUSH);
      if (result_ != Z_OK && result_ != Z_BUF_ERROR) good = false;
    }
    crc_ = crc32(crc_, in, slice);
    in += slice;
    left -= slice;
  }
  // The first round also hands on what the loop above left in work_. The block is emptied after
  // each call, so Z_OK and Z_BUF_ERROR just mean another round, until Z_STREAM_END.
  while (good) {
    result_ = deflate(&stream_, Z_FINISH);
    if (result_ != Z_OK && result_ != Z_STREAM_END && result_ != Z_BUF_ERROR) good = false;
    size_t produced = kWork - stream_.avail_out;
    if (good && produced > 0) good = Append(work_, produced);
    stream_.next_out = work_;
    stream_.avail_out = kWork;
    if (result_ == Z_STREAM_END) break;
  }
  if (good) {
    unsigned char trailer[8];
    vos::Put32(trailer, static_cast<uint32_t>(crc_));
    // The length goes in modulo 2^32, as gzip defines it: 4 GiB + 5 bytes are stored as 5.
    vos::Put32(trailer + 4, static_cast<uint32_t>(size));
    good = Append(trailer, sizeof trailer);
  }
  deflateEnd(&stream_);
  std::free(work_);
  work_ = nullptr;
  ok_ = good;
  if (!good) length_ = 0;
}

long MemGZip(mem* m) {
  // An empty buffer passes "" because NULL would skip Encode and leave ok() false; the result is a
  // whole member holding no data.
  CA2GZIPT<10, -1, 0> gz(MemLen(m) > 0 ? MemPtr(m) : "", MemLen(m));
  if (!gz.ok()) return -1;
  mem out;
  MemInit(&out);
  if (!MemAdd(&out, gz.pgzip, gz.Length)) {
    MemFree(&out);
    return -1;
  }
  MemSwap(m, &out);
  MemFree(&out);
  return static_cast<long>(MemLen(m));
}

long MemUnGZip(mem* m) {
  CGZIP2AT<1024> plain(MemPtr(m), MemLen(m));
  if (plain.error() || plain.psz == nullptr) return -1;
  mem out;
  MemInit(&out);
  if (!MemAdd(&out, plain.psz, static_cast<size_t>(plain.Length))) {
    MemFree(&out);
    return -1;
  }
  MemSwap(m, &out);
  MemFree(&out);
  return static_cast<long>(MemLen(m));
}

}  // namespace webserver
