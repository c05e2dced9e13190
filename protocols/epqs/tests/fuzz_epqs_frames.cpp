// Fuzz target: any bytes in any read sizes fed to the request frame assembly, and every frame it
// gives decoded the way a request is (serial, command, table, index). The first byte of each
// chunk gives the size of the read that follows it, bounded by what the assembler asks for, and
// with its high bit a pause longer than the assembler waits for the rest of a frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/epqs/epqs_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vepqs::FrameAssembler a;
  size_t at = 0;
  uint32_t tick = 0;
  while (at < size) {
    if ((data[at] & 0x80) != 0) tick += vepqs::kByteGapMs + 1;
    a.Expire(tick);
    size_t want = data[at++] % 64 + 1;
    size_t n = std::min({want, size - at, a.Want()});
    if (a.Want() == 0 || a.Want() > vepqs::kMaxFrame) __builtin_trap();
    std::memcpy(a.Tail(), data + at, n);
    at += n;
    if (a.Added(n, tick) == vepqs::FrameAssembler::kFrame) {
      int length = a.FrameLength();
      if (length < vepqs::kMinFrame || length > vepqs::kMaxFrame) __builtin_trap();
      const uint8_t* f = a.Frame();
      uint16_t crc = vepqs::CRC_A001(f, static_cast<size_t>(length - 2));
      if (f[length - 2] != (crc & 0xFF) || f[length - 1] != (crc >> 8)) __builtin_trap();
      volatile uint64_t serial = vepqs::BCD2Int(f + 1, 6);
      (void)serial;
    }
  }
  return 0;
}
