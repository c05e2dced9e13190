// The configuration rows a device session reads from "VolmoraCNF": the connection and its
// devices, and the unit names of the data documents (the parameters come with their storage
// columns from storage_rules.h).
#pragma once

#include <string>
#include <vector>

#include "platform/core/db/odbc_connection.h"
#include "platform/core/drivers/driver.h"

namespace vcore::drv {

struct ConnectionRow {
  int ConnId = 0;
  int ModId = 0;
  std::string Name;
  std::string IniStr;
};

struct DeviceRow {
  int DevId = 0;
  int Type = 0;
  int ConnId = 0;
  int ConnId2 = 0;
  bool IsActive = true;
  std::string Name;
  std::string SerialNumb;
  std::string ConnStr;
  std::string ConnStr2;
};

// Connects to the local "VolmoraCNF"; false with the reason in `error`.
bool OpenConfig(odbc::Connection& conn, std::string* error);

// 1 found, 0 no such row (folders are no rows here), -1 a database failure (the connection's
// error says why).
int LoadConnection(odbc::Connection& conn, int conn_id, ConnectionRow* out);
int LoadDevice(odbc::Connection& conn, int dev_id, DeviceRow* out);
int LoadDeviceBySerial(odbc::Connection& conn, const std::string& serial, DeviceRow* out);
// The devices reached through the connection (as their first or second connection), by DevId.
bool LoadDevicesOfConnection(odbc::Connection& conn, int conn_id, std::vector<DeviceRow>* out);
// The name of a unit (TB_Dim); "" when there is none.
std::string UnitName(odbc::Connection& conn, int dim_id);

// The device as a session on `connection` runs it: its parameters, and its settings from the
// connection's IniStr, then its ConnStr (ConnStr2 when `connection` is its second one), then
// `options` (a poll job's driver options).
Device MakeDevice(const DeviceRow& row, const ConnectionRow& connection, std::vector<Parameter> params,
                  const std::string& options);

}  // namespace vcore::drv
