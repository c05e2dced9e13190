// The configuration reads of the link dialogs, through the data component on the template's
// server ("" the local one): the aggregation functions, a parameter's device data, the devices
// and their properties with the property descriptions.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "template_editor/param_link.h"

namespace tavrin {

// "SELECT TextId,Name,Comment FROM TB_Strings WHERE Part=4", code = TextId - 1. Throws
// vgui::DbError.
std::vector<CodeEntry> ReadAggregationFunctions(const QString& server);

// PERIOD, DEVNUM, MEMIND and SN of a parameter; a parameter without a device gives its PERIOD
// with the rest empty. Throws vgui::DbError.
ParameterDevice ReadParameterDevice(const QString& server, uint32_t oid);

// One device of the property dialog.
struct DeviceEntry {
  int dev_id = 0;
  std::string name, serial;
};
// Devices other than folders and type 15, in the database's order. Throws vgui::DbError.
std::vector<DeviceEntry> ReadPropertyDevices(const QString& server);
// The serial number of a device, nothing when there is no such device.
std::optional<std::string> ReadDeviceSerial(const QString& server, int dev_id);
// The property keys and values of a device.
std::vector<std::pair<std::string, std::string>> ReadDeviceProperties(const QString& server, int dev_id);
// The description of a property key (TB_Strings part 8), nothing when there is none.
std::optional<std::string> ReadPropertyComment(const QString& server, const std::string& key);

}  // namespace tavrin
