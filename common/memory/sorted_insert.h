// Sorted arrays kept by binary search and insertion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcommon {

// Keeps `array` (count records of `width` bytes, room for one more) sorted by
// compare(key, record). Returns the address of an equal record when there is one; else copies
// the key into its place and returns NULL, and the caller adds one to its count.
void* bsearch_and_ins(const void* key, void* array, size_t count, size_t width,
                      int (*compare)(const void* key, const void* record));

// The same for 32-bit integers in ascending order.
int32_t* bsearch_and_ins4(const int32_t* key, int32_t* array, size_t count);

}  // namespace vcommon
