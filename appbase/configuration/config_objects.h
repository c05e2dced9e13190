// Typed reads of the configuration's object tree (TB_Objects) and of the devices its parameters
// belong to (TB_Devices), on an open configuration source (VolmoraCNF) of the database class.
// Values go in bound, never as SQL text. A failing statement or fetch throws DbError with the
// engine's text, as the class throws it. "No such row" is not a failure: it reads as an empty
// optional, 0 or an empty list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appbase/db/volmora_db.h"

namespace vapp::config {

// One row of the object tree: a folder (type 0) or a parameter (type above 0).
struct Object {
  uint32_t id = 0;
  uint32_t parent = 0;  // 0: at the top
  std::string name;
  std::string short_name;
  int type = 0;
  int calc = 0;          // 0 measured, else the kind of computation
  uint32_t device = 0;   // 0: of no device
  int mem_ind = 0;       // the value's index on its device
  int period = 0;
  uint32_t dim = 0;      // the unit (TB_Dim)
};

// The device a parameter belongs to: the keys the programs look it up by.
struct Device {
  uint32_t id = 0;
  std::string name;
  std::string serial;
  int number = 0;  // DevNum
  int type = 0;
};

// The row of `id`; none when there is no such row.
std::optional<Object> ReadObject(volmora& db, uint32_t id);
// The name of object `id`; none when there is no such row.
std::optional<std::string> ObjectName(volmora& db, uint32_t id);
// The device of parameter `id`: 0 when it has none or there is no such row.
uint32_t DeviceOf(volmora& db, uint32_t id);
// The device of parameter `id` with its keys; none when the parameter has no device (or the
// device's row is gone) or there is no such parameter.
std::optional<Device> DeviceOfParameter(volmora& db, uint32_t id);

// Every row of the tree (id above 0), by id.
std::vector<Object> Objects(volmora& db);
// The rows whose parent is `parent`, by id.
std::vector<Object> Children(volmora& db, uint32_t parent);

// The rows of device `device` (its parameters, and any folder of it: type 0), by MemInd, then by
// id.
std::vector<Object> DeviceObjects(volmora& db, uint32_t device);
// The id of the row of device `device` with index `mem_ind` (the lowest id when there are
// several); 0 when there is none.
uint32_t DeviceParameter(volmora& db, uint32_t device, int mem_ind);
// The rows of the device (or devices) with serial number `serial`, by MemInd, then by id.
std::vector<Object> SerialObjects(volmora& db, const std::string& serial);
// The devices with serial number `serial` that are no folder (id above 0), by id.
std::vector<uint32_t> SerialDevices(volmora& db, const std::string& serial);
// The row with index `mem_ind` of the device with serial number `serial` (the lowest id when
// there are several); none when there is none.
std::optional<Object> FindParameter(volmora& db, int mem_ind, const std::string& serial);

}  // namespace vapp::config
