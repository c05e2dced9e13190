// Object selection and the small number readings of the stations.
#include "protocols/iec104/objects.h"

#include <cerrno>
#include <cstdlib>

namespace iec104 {

// Gives numbered access to the readings and factors of an object, matches objects against a
// received address, and turns raw numbers and text into integers. An index outside 1 to 6 reads as
// oid 0 or factor 1.0, and the setters ignore it.
uint32_t obj_def::Oid(int i) const {
  switch (i) {
    case 1: return oid1;
    case 2: return oid2;
    case 3: return oid3;
    case 4: return oid4;
    case 5: return oid5;
    case 6: return oid6;
    default: return 0;
  }
}

double obj_def::K(int i) const {
  switch (i) {
    case 1: return k1;
    case 2: return k2;
    case 3: return k3;
    case 4: return k4;
    case 5: return k5;
    case 6: return k6;
    default: return 1.0;
  }
}

void obj_def::SetOid(int i, uint32_t oid) {
  uint32_t* field[] = {&oid1, &oid2, &oid3, &oid4, &oid5, &oid6};
  if (i >= 1 && i <= 6) *field[i - 1] = oid;
}

void obj_def::SetK(int i, double k) {
  double* field[] = {&k1, &k2, &k3, &k4, &k5, &k6};
  if (i >= 1 && i <= 6) *field[i - 1] = k;
}

// With ioa 20 the device digits are 2 and the channel is 0, so numb 1021 and 1023 both match while
// 1031 does not.
int IsObj(const obj_def* o, uint32_t ca, uint32_t ioa) {
  if (ca != 0 && ca != o->asdu) return 0;
  if (ioa == 0) return 1;
  uint32_t g = (ioa % 1000) / 10, u = ioa % 10;
  if (g != 0 && g != (o->numb % 1000) / 10) return 0;
  if (u != 0 && u != o->numb % 10) return 0;
  return 1;
}

int AsduAsInt(int a) {
  return ((a >> 12) & 15) * 1000 + ((a >> 8) & 15) * 100 + ((a >> 4) & 15) * 10 + (a & 15);
}

int a2i(const char* text, int low, int high) {
  if (text == nullptr || *text == '\0') return low;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  // Text without leading digits parses as 0 and is then clamped like any other value.
  if (v < low) return low;
  if (v > high) return high;
  return static_cast<int>(v);
}

}  // namespace iec104
