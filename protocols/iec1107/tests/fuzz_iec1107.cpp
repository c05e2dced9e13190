// Fuzz target: any bytes in any read sizes fed to the meter side of the exchange (sign-on and
// acknowledgement assembly, readouts into the send buffer). The first byte of each chunk gives
// the size of the read that follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/iec1107/meter.h"
#include "protocols/iec1107/readout.h"

namespace {

class NullMeter : public iec1107::ReadoutMeter {
 public:
  using ReadoutMeter::ReadoutMeter;
  size_t written = 0;

 protected:
  void Write(const uint8_t* bytes, size_t n) override {
    if (n == 0 || n > iec1107::kSendSize || (bytes[0] != '/' && bytes[0] != iec1107::kStx)) __builtin_trap();
    written += n;
  }
  time_t Now() override { return 1773000000; }
};

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  std::string why;
  if (!iec1107::ParseReadout(iec1107::BuiltInReadout(), &lines, &why)) __builtin_trap();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> lines = Lines();
  NullMeter m(lines);
  size_t at = 0;
  while (at < size) {
    size_t want = data[at++] % 64 + 1;
    size_t n = std::min({want, size - at, m.ReceiveRoom()});
    if (m.ReceiveRoom() == 0) __builtin_trap();
    std::memcpy(m.ReceiveTail(), data + at, n);
    m.Received(n);
    if (m.fill() >= iec1107::kReceiveSize) __builtin_trap();
    at += n;
  }
  // The readout file parser takes the same bytes as a file.
  std::vector<std::string> parsed;
  std::string why;
  iec1107::ParseReadout(std::string_view(reinterpret_cast<const char*>(data), size), &parsed, &why);
  return 0;
}
