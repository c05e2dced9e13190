// The meter tables of the controlled station, chosen per device by its type (TB_Devices.Type):
// the parameters behind the twelve instantaneous values (`m137`), the spontaneous values of
// mode 1 (`m36`) and the mapping of the device's log codes to logbook event codes (`m138`).
#pragma once

#include <cstdint>

namespace iec104 {

// One float of a type 137 frame: slot number, the parameter's MemInd (0: the meter has none;
// the lookup is still made) and name.
struct m137 {
  int slot;
  uint32_t memind;
  const char* name;
};
inline constexpr int kInstantSlots = 12;

// One spontaneous value: the code (the last two digits of the object address), MemInd, name.
// A table ends with a row of code 0.
struct m36 {
  int code;
  uint32_t memind;
  const char* name;
};
inline constexpr int kSpontaneousSlots = 16;

// One logbook mapping: IEC event code and the device log code (DevLogs.Code). A table ends with
// a row of IEC code 0.
struct m138 {
  int iec;
  uint32_t log_code;
};

struct MeterTables {
  const m137* instant = nullptr;      // kInstantSlots rows, or none
  const m36* spontaneous = nullptr;   // ended by code 0, or none
  const m138* logbook = nullptr;      // ended by IEC code 0, or none
};

// The tables of a device type; a type without tables gets none.
MeterTables TablesOfType(int type);

// The IEC event code of a log code: the first row that has it; 0 when none does.
int LogbookCode(const m138* table, uint32_t log_code);

}  // namespace iec104
