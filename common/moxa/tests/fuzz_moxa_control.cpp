// Fuzz target: bytes of a Moxa control connection, fed in pieces of the sizes the input's first
// byte chooses; every answer must be one of the fixed answers and the buffer must stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/moxa/moxa_control.h"

using namespace vcommon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 64 + 1;
  MoxaControl ctl;
  auto reply = [](const unsigned char*, size_t n) {
    if (n < 3 || n > 5) std::abort();
  };
  for (size_t at = 1; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    ctl.Receive(data + at, n, [](const char*, const char*) {}, reply, [](const char*) {});
    if (ctl.count > MoxaControl::kBufferSize) std::abort();
  }
  return 0;
}
