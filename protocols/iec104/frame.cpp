// Building the fixed parts of APDUs.
#include "protocols/iec104/frame.h"

namespace iec104 {

// Fills in the start byte, length and control octets of frames; an I-frame gets its sequence
// fields only later, in ChkWrite.
void BuildControlFrame(uint8_t out[6], uint16_t control, uint16_t nr) {
  out[0] = kStartByte;
  out[1] = 4;
  Put16(out + 2, control);
  Put16(out + 4, KindOf(static_cast<uint8_t>(control)) == Kind::kS ? nr : 0);
}

int CompleteIFrame(frm* f, int n) {
  if (n < 0) n = 0;
  // 243 is the limit because L = 243 + 10 is then 253, kMaxLength.
  if (n > 243) n = 243;
  f->b[0] = kStartByte;
  f->b[1] = static_cast<uint8_t>(n + 10);
  Put16(f->b + 2, 0);
  Put16(f->b + 4, 0);
  return n + 12;
}

}  // namespace iec104
