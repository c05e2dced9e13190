// Fuzz target: bytes from a reading program fed to the frame assembly in pieces (the first byte
// of the input chooses the piece size), each frame traced, and each frame whose CRC holds built
// into an answer the packetiser cuts and clamps as a class read asks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocols/ain/ain_frame.h"
#include "protocols/ain/ain_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = data[0] % 64 + 1;
  ++data;
  --size;
  vain::FrameAssembler a;
  vain::AinSender s;
  uint8_t frame[vain::FrameAssembler::kSize];
  while (size > 0) {
    size_t n = std::min({piece, size, a.Room()});
    std::memcpy(a.Free(), data, n);
    a.Added(n);
    data += n;
    size -= n;
    bool ok = false;
    for (int len = a.Next(frame, &ok); len > 0; len = a.Next(frame, &ok)) {
      std::string trace = vain::FrameTrace(frame, static_cast<size_t>(len));
      if (!ok || frame[1] != 0x05 || len < 10) continue;
      // A class read: the frame's own bytes as class data, kept by its LEN and OFS.
      s.Clear();
      const uint8_t head[] = {0x02, 0x05, 0x00, 0x00, 0x00};
      s.Send(head, sizeof head);
      for (int i = 0; i < frame[7]; ++i) s.Send(frame, len);
      s.Keep(frame[3] << 8 | frame[4], frame[5] << 8 | frame[6]);
      int packets = 0;
      do {
        s.Say(0xE2, [](const uint8_t*, int n) { return n; }, &trace);
      } while (s.Pending() && ++packets < 1000);
    }
  }
  return 0;
}
