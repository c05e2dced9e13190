// The configuration reads of the link dialogs (see config_reads.h).
#include "template_editor/config_reads.h"

#include "appbase/configuration/config_objects.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"

namespace tavrin {

namespace {

// Opens the data component of the template editor on the configuration of `server`; every
// failure throws.
void OpenCnf(vgui::TVolmora& db, const QString& server) {
  // Server has to be set before Open, which is given only the database name; an empty string means
  // the local server.
  db.Server = server;
  db.Open(QStringLiteral("VolmoraCNF"));
}

std::string Text(vgui::TVolmora& db, int col) { return db.GetString(col).toStdString(); }

}  // namespace

// Each read opens a TVolmora of its own, so no connection state passes between calls. Fetch
// returns 0 for a row, and the loop ends on any other result.
std::vector<CodeEntry> ReadAggregationFunctions(const QString& server) {
  vgui::TVolmora db;
  OpenCnf(db, server);
  // TextId is one above the function code, so the loop takes one off: TextId 8 becomes code 7.
  db.Execute(QStringLiteral("SELECT TextId,Name,Comment FROM TB_Strings WHERE Part=4"));
  std::vector<CodeEntry> list;
  while (db.Fetch() == 0) list.push_back({db.GetInt(1) - 1, Text(db, 2), Text(db, 3)});
  return list;
}

ParameterDevice ReadParameterDevice(const QString& server, uint32_t oid) {
  vgui::TVolmora db;
  OpenCnf(db, server);
  ParameterDevice d;
  std::optional<vapp::config::Object> o = vapp::config::ReadObject(db.Database(), oid);
  // An unknown oid is no error here: the caller gets a default ParameterDevice.
  if (!o) return d;
  d.period = o->period;
  // The period is already set, so a parameter without a device keeps it. mem_ind belongs to the
  // parameter itself but is handed out only together with its device.
  if (std::optional<vapp::config::Device> device = vapp::config::DeviceOfParameter(db.Database(), oid)) {
    d.devnum = device->number;
    d.memind = o->mem_ind;
    d.sn = device->serial;
  }
  return d;
}

std::vector<DeviceEntry> ReadPropertyDevices(const QString& server) {
  vgui::TVolmora db;
  OpenCnf(db, server);
  db.Execute(QStringLiteral("SELECT DevId,Name,SerialNumb FROM TB_Devices WHERE (DevId>0) AND (Type<>15)"));
  std::vector<DeviceEntry> list;
  while (db.Fetch() == 0) list.push_back({db.GetInt(1), Text(db, 2), Text(db, 3)});
  return list;
}

std::optional<std::string> ReadDeviceSerial(const QString& server, int dev_id) {
  vgui::TVolmora db;
  OpenCnf(db, server);
  db.ExecuteBound(QStringLiteral("SELECT SerialNumb FROM TB_Devices WHERE (DevId=?)"), {dev_id});
  // No row means no such device, which callers can tell from a device whose serial is empty.
  if (db.Fetch() != 0) return std::nullopt;
  return Text(db, 1);
}

std::vector<std::pair<std::string, std::string>> ReadDeviceProperties(const QString& server, int dev_id) {
  vgui::TVolmora db;
  OpenCnf(db, server);
  // TB_Prop keys a device's properties by okDevice plus its number, not by the plain DevId of
  // TB_Devices; device 3 is looked up as okDevice + 3.
  db.ExecuteBound(QStringLiteral("SELECT PrpKey,PrpVal FROM TB_Prop WHERE Id=?"),
                  {vgui::okDevice + static_cast<uint32_t>(dev_id)});
  // A vector of pairs keeps the order of the rows and any repeated key.
  std::vector<std::pair<std::string, std::string>> list;
  while (db.Fetch() == 0) list.emplace_back(Text(db, 1), Text(db, 2));
  return list;
}

std::optional<std::string> ReadPropertyComment(const QString& server, const std::string& key) {
  vgui::TVolmora db;
  OpenCnf(db, server);
  // The key comes from a template: a bound value, never SQL (quote-safe, as the names are stored).
  db.ExecuteBound(QStringLiteral("SELECT Comment FROM TB_Strings WHERE (Part=8) AND (Name=?)"),
                  {vgui::QuoteSafe(QString::fromStdString(key))});
  if (db.Fetch() != 0) return std::nullopt;
  return Text(db, 1);
}

}  // namespace tavrin
