// The fixed meter tables of the device types the controlled station knows.
#include "protocols/iec104/meter_tables.h"

namespace iec104 {

namespace {

// Maps a numeric device type to constant rows that name the parameter behind each value the
// station reads. TablesOfType returns pointers into these static arrays, so callers never free
// them and may keep them for the life of the program. The instant tables have a fixed length and
// no end row, while the spontaneous and logbook tables are walked until a row of code 0.
// LogbookCode does that walk for the logbook table TablesOfType supplied.
#define M137_ROW(ua, ub, uc, ia, ib, ic, iaua, ibub, icuc, uaub, uauc, fx)                          \
  {                                                                                            \
    {0, ua, "Ua"}, {1, ub, "Ub"}, {2, uc, "Uc"}, {3, ia, "Ia"}, {4, ib, "Ib"}, {5, ic, "Ic"},  \
        {6, iaua, "IaUa"}, {7, ibub, "IbUb"}, {8, icuc, "IcUc"}, {9, uaub, "UaUb"},            \
        {10, uauc, "UaUc"}, {11, fx, "Fx"}                                                     \
  }

// The arguments are positional, so the two zeros land in slots 7 and 8, IbUb and IcUc. Their rows
// stay in the array, which keeps the slot number equal to the index.
const m137 M137ZxD[kInstantSlots] = M137_ROW(0xC2A4, 0x13FA4, 0x1BCA4, 0xC114, 0x13E14, 0x1BB14,
                                             0xC47DB68, 0, 0, 0xC47DB5C, 0xC47DB60, 0x48C4);
const m137 M137SL7000[kInstantSlots] =
    M137_ROW(0x40900768, 0x409A0768, 0x40A40768, 0x408F8768, 0x40998768, 0x40A38768, 0x40A88790,
             0x40A8879B, 0x40A887A6, 0x40A88772, 0x40A8876A, 0x40870768);
const m137 M137Elv[kInstantSlots] =
    M137_ROW(0x16ED3468, 0x16ED3498, 0x16ED34C8, 0x16ED3478, 0x16ED34A8, 0x16ED34D8, 0x16ED3480,
             0x16ED34B0, 0x16ED34E0, 0, 0, 0x16ED3534);
const m137 M137Merk[kInstantSlots] = M137_ROW(0x81111, 0x81112, 0x81113, 0x81121, 0x81122, 0x81123,
                                              0, 0, 0, 0x81151, 0x81152, 0x81140);
const m137 M137NiK2303[kInstantSlots] = M137_ROW(0x40100768, 0x401A0768, 0x40240768, 0x400F8768,
                                                 0x40198768, 0x40238768, 0, 0, 0, 0, 0, 0);
const m137 M137A1140[kInstantSlots] = M137_ROW(0x39CAF88, 0x39CAF8A, 0x39CAF8C, 0x39CAF54, 0x39CAF58,
                                               0x39CAF5C, 0, 0, 0, 0x39CAFA2, 0x39CAFA4, 0x39CAF62);
const m137 M137EMH[kInstantSlots] =
    M137_ROW(0x40901068, 0x409A1068, 0x40A41068, 0x408F9068, 0x40999068, 0x40A39068, 0x40A88790,
             0x40A8879B, 0x40A887A6, 0x40A88772, 0x40A8876A, 0x40871068);
#undef M137_ROW

// The macro appends the closing row of code 0 itself; without it a walk over the table would run
// past the array.
#define M36_ROWS(p, q, ua, ub, uc, fx) \
  { {1, p, "P+"}, {2, q, "Q+"}, {3, ua, "Ua"}, {4, ub, "Ub"}, {5, uc, "Uc"}, {6, fx, "Fx"}, {0, 0, ""} }

const m36 M36SL7000[] = M36_ROWS(0x40808768, 0x40818768, 0x40900768, 0x409A0768, 0x40A40768, 0x40870768);
const m36 M36Elv[] = M36_ROWS(0x16ED3534, 0x16ED3480, 0x16ED3484, 0x16ED3478, 0x16ED3534, 0x16ED3534);
const m36 M36EMH[] = M36_ROWS(0x40809068, 0x40819068, 0x40901068, 0x409A1068, 0x40A41068, 0x40871068);
const m36 M36NIK2104[] =
    M36_ROWS(0x40060768, 0x40060768, 0x40060768, 0x40060768, 0x40060768, 0x40060768);
#undef M36_ROWS

// The rows are not sorted, which is harmless: the search is linear and no log code occurs twice
// here.
const m138 M138SL7000[] = {
    {1, 0x2400},   {2, 0x2500},   {30, 0x1203},  {20, 0x1F00},  {22, 0x0E00},  {50, 0x2C00},
    {51, 0x2D00},  {105, 0x171A}, {106, 0x171B}, {107, 0x171C}, {109, 0x1721}, {110, 0x1722},
    {111, 0x1723}, {112, 0x1724}, {113, 0x1725}, {114, 0x1726}, {117, 0x170C}, {118, 0x2201},
    {119, 0x2301}, {123, 0x2F00}, {0, 0}};
// Log code 0 is a real entry here and gives event 10, so the end of a table can be recognised only
// by its IEC code, not by a log code of 0.
const m138 M138Elvin[] = {{1, 0xC00000}, {2, 0xC00001}, {10, 0}, {11, 1}, {12, 2}, {13, 3},
                          {14, 4},       {15, 5},       {16, 6}, {17, 7}, {0, 0}};

}  // namespace

// A type may have just some of the tables: 55 has spontaneous values but no instant ones, and 44
// has no logbook. Test each pointer before use.
MeterTables TablesOfType(int type) {
  switch (type) {
    case 4:
    case 13:
    case 49: return {M137ZxD, nullptr, nullptr};
    case 7: return {M137SL7000, M36SL7000, M138SL7000};
    case 8: return {M137Elv, M36Elv, M138Elvin};
    case 34: return {M137Merk, nullptr, nullptr};
    case 39: return {M137NiK2303, nullptr, nullptr};
    case 40: return {M137A1140, nullptr, nullptr};
    case 44: return {M137EMH, M36EMH, nullptr};
    case 55: return {nullptr, M36NIK2104, nullptr};
    default: return {};
  }
}

int LogbookCode(const m138* table, uint32_t log_code) {
  if (table == nullptr) return 0;
  // For example, 0x1203 in M138SL7000 fails on 0x2400 and 0x2500, then matches the third row and
  // gives 30.
  for (const m138* r = table; r->iec != 0; ++r) {
    if (r->log_code == log_code) return r->iec;
  }
  return 0;
}

}  // namespace iec104
