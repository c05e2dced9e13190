// Fuzz target: frame reassembly of the client-request protocol, the data split into reads at
// places the input chooses.
#include <cstddef>
#include <cstdint>

#include "host/clientreq/hostmsg.h"

using namespace vhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FrameParser parser(1u << 20);
  size_t step = data[0] % 64 + 1;
  for (size_t i = 1; i < size; i += step) {
    size_t n = size - i < step ? size - i : step;
    if (!parser.Feed(data + i, n, [](HostRequest&& req) {
          if (req.payload.size() > 255 * 1024 && (req.code & 0x4000) == 0 && req.payload.size() > (1u << 20)) {
            __builtin_trap();
          }
        })) {
      break;
    }
  }
  return 0;
}
