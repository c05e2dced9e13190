// Configuration rows of device sessions (see device_config.h).
#include "platform/core/drivers/device_config.h"

#include "platform/core/db/odbc_handles.h"

namespace vcore::drv {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

// Loads connections, devices and unit names from the configuration database and builds the Device
// that a session runs. The loaders execute a query and read the fetched row through Row, which
// remembers a failed column read so that one check at the end covers them all. MakeDevice then
// joins a device row with the connection in use and its options.
class Row {
 public:
  explicit Row(Statement& st) : st_(st) {}
  // Converts by the storage the value arrived in: NULL gives 0, a double loses its fraction (3.9
  // gives 3), and text is parsed, so "12" gives 12 and text without a leading number gives 0.
  int64_t Int(int column) {
    CellValue v;
    if (!st_.Value(column, &v)) ok_ = false;
    if (v.null) return 0;
    if (v.storage == odbc::Storage::kInteger) return v.integer;
    if (v.storage == odbc::Storage::kDouble) return static_cast<int64_t>(v.real);
    return std::atoll(std::string(v.bytes).c_str());
  }
  std::string Text(int column) {
    CellValue v;
    if (!st_.Value(column, &v)) ok_ = false;
    return v.null ? std::string() : std::string(v.bytes);
  }
  bool Ok() const { return ok_; }

 private:
  Statement& st_;
  bool ok_ = true;
};

constexpr const char* kDeviceColumns =
    "SELECT DevId, Type, ConnId, ConnId2, IsActive, Name, SerialNumb, ConnStr, ConnStr2 FROM TB_Devices ";

// The column numbers follow the order in kDeviceColumns, so both must change together.
bool ReadDevice(Statement& st, DeviceRow* out) {
  Row r(st);
  out->DevId = static_cast<int>(r.Int(1));
  out->Type = static_cast<int>(r.Int(2));
  out->ConnId = static_cast<int>(r.Int(3));
  out->ConnId2 = static_cast<int>(r.Int(4));
  // NULL reads as 0 and thus means inactive, although the struct's default is true.
  out->IsActive = r.Int(5) == 1;
  out->Name = r.Text(6);
  out->SerialNumb = r.Text(7);
  out->ConnStr = r.Text(8);
  out->ConnStr2 = r.Text(9);
  return r.Ok();
}

int OneDevice(odbc::Connection& conn, const std::string& where, const Param& key, DeviceRow* out) {
  Statement st(conn);
  Param params[] = {key};
  // The order decides when several devices share a serial number: the lowest DevId is taken.
  if (!st.Execute(std::string(kDeviceColumns) + where + " AND IsBranch=0 ORDER BY DevId", params)) return -1;
  int f = st.Fetch();
  // 100 is ODBC's SQL_NO_DATA, an empty result and not a failure.
  if (f == 100) return 0;
  return f == 0 && ReadDevice(st, out) ? 1 : -1;
}

}  // namespace

bool OpenConfig(odbc::Connection& conn, std::string* error) {
  DataSource source;
  return odbc::OpenSource("VolmoraCNF", &conn, &source, error);
}

int LoadConnection(odbc::Connection& conn, int conn_id, ConnectionRow* out) {
  Statement st(conn);
  Param id[] = {Param::Int(conn_id)};
  if (!st.Execute("SELECT ConnId, ModId, Name, IniStr FROM TB_Connections WHERE ConnId=? AND IsBranch=0", id))
    return -1;
  int f = st.Fetch();
  if (f == 100) return 0;
  if (f != 0) return -1;
  Row r(st);
  out->ConnId = static_cast<int>(r.Int(1));
  out->ModId = static_cast<int>(r.Int(2));
  out->Name = r.Text(3);
  out->IniStr = r.Text(4);
  return r.Ok() ? 1 : -1;
}

int LoadDevice(odbc::Connection& conn, int dev_id, DeviceRow* out) {
  return OneDevice(conn, "WHERE DevId=?", Param::Int(dev_id), out);
}

int LoadDeviceBySerial(odbc::Connection& conn, const std::string& serial, DeviceRow* out) {
  return OneDevice(conn, "WHERE SerialNumb=?", Param::Text(serial), out);
}

bool LoadDevicesOfConnection(odbc::Connection& conn, int conn_id, std::vector<DeviceRow>* out) {
  out->clear();
  Statement st(conn);
  // One value for each placeholder; a device that has the connection in both places still comes
  // back once.
  Param ids[] = {Param::Int(conn_id), Param::Int(conn_id)};
  if (!st.Execute(std::string(kDeviceColumns) + "WHERE (ConnId=? OR ConnId2=?) AND IsBranch=0 ORDER BY DevId", ids))
    return false;
  int f;
  while ((f = st.Fetch()) == 0) {
    DeviceRow d;
    if (!ReadDevice(st, &d)) return false;
    out->push_back(std::move(d));
  }
  // Only a regular end of the rows is a success; after false the list may be partly filled.
  return f == 100;
}

std::string UnitName(odbc::Connection& conn, int dim_id) {
  if (dim_id == 0) return {};
  Statement st(conn);
  Param id[] = {Param::Int(dim_id)};
  // A failed query looks the same as a missing unit.
  if (!st.Execute("SELECT Name FROM TB_Dim WHERE DimId=?", id) || st.Fetch() != 0) return {};
  Row r(st);
  return r.Text(1);
}

Device MakeDevice(const DeviceRow& row, const ConnectionRow& connection, std::vector<Parameter> params,
                  const std::string& options) {
  Device d;
  d.DevId = row.DevId;
  d.Type = row.Type;
  d.ConnId = connection.ConnId;
  d.Name = row.Name;
  d.SerialNumb = row.SerialNumb;
  d.settings.Add(connection.IniStr);
  // With ConnId 5 and ConnId2 7, connection 7 selects ConnStr2 and connection 5 ConnStr. If both
  // are 7, ConnStr wins.
  d.settings.Add(row.ConnId == connection.ConnId || row.ConnId2 != connection.ConnId ? row.ConnStr : row.ConnStr2);
  d.settings.Add(options);
  d.params = std::move(params);
  return d;
}

}  // namespace vcore::drv
