// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), the same as zlib's crc32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcommon {

uint32_t calculate_crc(const void* bytes, size_t count);

}  // namespace vcommon
