// Binary search with insertion into sorted arrays.
#include "common/memory/sorted_insert.h"

#include <cstring>

namespace vcommon {

// Finds a key's place by halving the range, after a first look at the last record that makes
// ascending input cheap, and opens a gap there when no equal record exists.
void* bsearch_and_ins(const void* key, void* array, size_t count, size_t width,
                      int (*compare)(const void*, const void*)) {
  auto* base = static_cast<unsigned char*>(array);
  size_t low = 0, high = count;  // the key's place lies in [low, high]
  if (count > 0) {
    int last = compare(key, base + (count - 1) * width);
    if (last == 0) return base + (count - 1) * width;
    if (last > 0) low = count;  // appended behind the last record
  }
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int c = compare(key, base + mid * width);
    if (c == 0) return base + mid * width;
    if (c > 0) low = mid + 1; else high = mid;
  }
  // For 15 in {10, 20, 30}, low ends at 1 and two records move up. When appending, nothing moves.
  std::memmove(base + (low + 1) * width, base + low * width, (count - low) * width);
  std::memcpy(base + low * width, key, width);
  return nullptr;
}

int32_t* bsearch_and_ins4(const int32_t* key, int32_t* array, size_t count) {
  auto compare = [](const void* k, const void* r) {
    // Compared rather than subtracted, since a difference could overflow.
    int32_t a = *static_cast<const int32_t*>(k), b = *static_cast<const int32_t*>(r);
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  return static_cast<int32_t*>(bsearch_and_ins(key, array, count, sizeof(int32_t), compare));
}

}  // namespace vcommon
