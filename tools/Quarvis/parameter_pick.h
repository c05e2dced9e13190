// The reads of a pick in the trend viewer: what the configuration says of a parameter (its name,
// device, unit, period, kind and address), how many archive values its span holds, and how the
// value list is set up from them (gap mode and the first row estimate).
#pragma once

#include <QString>
#include <cstdint>

#include "tools/Quarvis/value_rows.h"

namespace vgui {
class TVolmora;
}

namespace quarvis {

struct ParameterInfo {
  bool found = false;  // the parameter is in the configuration
  QString name;        // TB_Objects.Name
  QString devName;     // the device's name and serial number; empty without a device
  QString serial;
  QString dimName;     // the unit's name; empty without one
  int period = -1;
  int calc = 0;
  int memInd = 0;
};

// Reads the parameter from the configuration of `server` through `cnf`, which is opened on
// "$<server>$VolmoraCNF" (and stays open). A parameter without a device is found too. Database
// failures throw the component's DbError.
ParameterInfo ReadParameterInfo(vgui::TVolmora& cnf, const QString& server, uint32_t oid);

// The number of archive values of the parameter in [from, to), through `data` (open on the
// archive). Its cost grows with the values counted, so the viewer counts in the background.
// Database failures throw.
int CountValues(vgui::TVolmora& data, uint32_t oid, uint32_t from, uint32_t to);

// The first estimate of the rows while their number is not known.
inline constexpr int kUnknownCount = 1000;

// The value list's set-up: gap mode for a periodic parameter (period 1 or more) while "Noinfo" is
// checked, then with one row per period of the span as the estimate; else the counted values, or
// kUnknownCount while `counted` is -1 (not known yet).
ValueRows::Setup RowSetup(int period, bool noinfo, uint32_t from, uint32_t to, int counted);

}  // namespace quarvis
