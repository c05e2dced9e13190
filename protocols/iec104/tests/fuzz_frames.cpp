// Fuzz target: arbitrary bytes, cut into pieces as a TCP peer might send them, through the
// frame layer's receive buffer and parser, its U-frame answers and the trace of every frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocols/iec104/frame_link.h"
#include "protocols/iec104/trace.h"

namespace {

class FuzzLink : public iec104::FrameLink {
 public:
  FuzzLink() : FrameLink(iec104::Side::kControlled) {}
  const uint8_t* data = nullptr;
  size_t left = 0;

 protected:
  int RawPending() override { return static_cast<int>(left); }
  int RawRead(void* buffer, int size) override {
    size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
    std::memcpy(buffer, data, n);
    data += n;
    left -= n;
    return static_cast<int>(n);
  }
  int RawWrite(const void*, int length) override { return length; }
  void OnIFrame(const uint8_t* apdu, int size) override {
    volatile size_t n = iec104::FormatFrame("<<", apdu, size).size();
    (void)n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzLink link;
  link.data_transfer = 1;
  // The first byte chooses the piece length, so frames are split at every place.
  size_t piece = size > 0 ? (data[0] % 32) + 1 : 1;
  const uint8_t* p = size > 0 ? data + 1 : data;
  size_t rest = size > 0 ? size - 1 : 0;
  while (rest > 0) {
    size_t n = rest < piece ? rest : piece;
    link.data = p;
    link.left = n;
    link.ParseInput();
    p += n;
    rest -= n;
  }
  return 0;
}
