// The controlled station's information objects (`obj_def`, one per "obj" of its settings) and
// how a received common address and object address select them; the decimal reading of a
// common address; a bounded integer reading of a text.
#pragma once

#include <cstdint>

namespace iec104 {

struct obj_def {
  uint32_t asdu = 0;  // common address of the ASDU that holds the object (16-bit value)
  uint32_t numb = 0;  // IOA; numb / 10 is its device key, numb % 10 its channel
  uint32_t dev = 0;   // index of its device record
  uint32_t oid1 = 0;  // half-hour values
  double k1 = 1.0;
  uint32_t oid2 = 0, oid3 = 0, oid4 = 0, oid5 = 0, oid6 = 0;  // total, tariff zones 1-4
  double k2 = 1.0, k3 = 1.0, k4 = 1.0, k5 = 1.0, k6 = 1.0;
  uint32_t t1 = 0;  // newest half-hour value sent by counter interrogation
  uint32_t t2 = 0;  // newest day counter sent by counter interrogation

  // The reading object i (2..6) and its factor.
  uint32_t Oid(int i) const;
  double K(int i) const;
  void SetOid(int i, uint32_t oid);
  void SetK(int i, double k);
};

// 1 when the object is selected by the common address `ca` and the object address `ioa`: 0 is a
// wildcard for the whole address, for the device digits ((ioa % 1000) / 10) and for the channel
// digit (ioa % 10); digits above the hundreds of the IOA are ignored.
int IsObj(const obj_def* o, uint32_t ca, uint32_t ioa);

// The low 16 bits of a common address read as four decimal digits, one per nibble:
// AsduAsInt(0x1234) = 1234, AsduAsInt(0x00A1) = 101.
int AsduAsInt(int a);

// The text's decimal integer value held to low..high; a missing or empty text gives low.
int a2i(const char* text, int low, int high);

}  // namespace iec104
