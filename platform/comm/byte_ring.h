// A bounded ring of bytes: the input and output buffers of a link. Not locked: the link's
// mutex guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace vcomm {

class ByteRing {
 public:
  explicit ByteRing(size_t capacity) : data_(new unsigned char[capacity]), cap_(capacity) {}

  size_t Size() const { return size_; }
  size_t Room() const { return cap_ - size_; }
  bool Empty() const { return size_ == 0; }
  void Clear() { head_ = size_ = 0; }

  // Appends as much of `src` as fits; returns the count appended.
  size_t Put(const void* src, size_t n) {
    n = std::min(n, Room());
    size_t tail = (head_ + size_) % cap_;
    size_t first = std::min(n, cap_ - tail);
    std::memcpy(data_.get() + tail, src, first);
    std::memcpy(data_.get(), static_cast<const unsigned char*>(src) + first, n - first);
    size_ += n;
    return n;
  }

  // Moves up to `n` bytes from the front into `dst`; returns the count moved.
  size_t Take(void* dst, size_t n) {
    n = std::min(n, size_);
    size_t first = std::min(n, cap_ - head_);
    std::memcpy(dst, data_.get() + head_, first);
    std::memcpy(static_cast<unsigned char*>(dst) + first, data_.get(), n - first);
    Drop(n);
    return n;
  }

  // The contiguous bytes at the front (may be fewer than Size()).
  const unsigned char* Front(size_t* n) const {
    *n = std::min(size_, cap_ - head_);
    return data_.get() + head_;
  }

  void Drop(size_t n) {
    n = std::min(n, size_);
    head_ = (head_ + n) % cap_;
    size_ -= n;
    if (size_ == 0) head_ = 0;
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t cap_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace vcomm
