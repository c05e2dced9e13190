// CRC-32 through zlib, whose crc32 computes this very polynomial with its fastest code for the
// machine (folding with carry-less multiplication where the processor has it).
#include "common/codec/crc32.h"

#include <zlib.h>

namespace vcommon {

uint32_t calculate_crc(const void* bytes, size_t count) {
  return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(bytes), count));
}

}  // namespace vcommon
