// The configuration lookups of a selection (see config_lookup.h).
#include "components/jobdoc/config_lookup.h"

#include <utility>

#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"

namespace vjobdoc {
namespace {

using vapp::volmora;
using vcore::odbc::Param;

std::string Source(const QString& server) { return ("$" + server + "$VolmoraCNF").toStdString(); }

}  // namespace

QString MarkedObjects(const QString& server, const std::vector<SelectedDevice>& devices, std::vector<int>* oids,
                      std::vector<SelectedDevice>* unshown) {
  volmora db;
  try {
    db.Open(Source(server).c_str());
    for (const SelectedDevice& device : devices) {
      if (device.meminds.empty()) {
        if (unshown != nullptr) unshown->push_back({device.serial, {}});
        continue;
      }
      std::string serial = device.serial.toStdString();
      Param p[] = {Param::Text(serial)};
      db.ExecuteBound("SELECT TB_Objects.ObjId,TB_Objects.MemInd FROM TB_Objects,TB_Devices WHERE "
                      "(TB_Objects.DevId=TB_Devices.DevId) AND (TB_Devices.SerialNumb=?)",
                      p, 1);
      std::vector<std::pair<int, int>> pairs;  // (ObjId, MemInd)
      while (db.Fetch() == 0) pairs.emplace_back(db.GetInt(1), db.GetInt(2));
      SelectedDevice lacking{device.serial, {}};
      for (int memind : device.meminds) {
        bool found = false;
        for (const auto& [oid, mi] : pairs) {
          if (mi == memind) {
            oids->push_back(oid);
            found = true;
            break;
          }
        }
        if (!found) lacking.meminds.push_back(memind);
      }
      if (unshown != nullptr && !lacking.meminds.empty()) unshown->push_back(std::move(lacking));
    }
  } catch (const vapp::DbError& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

std::optional<ChosenParameter> LookUpParameter(int oid, const QString& server) {
  volmora db;
  try {
    db.Open(Source(server).c_str());
    Param p[] = {Param::Int(oid)};
    db.ExecuteBound("SELECT TB_Objects.MemInd,TB_Devices.SerialNumb,TB_Objects.Name,TB_Devices.Name,TB_Objects.Period,"
                    "TB_Devices.DevId FROM TB_Objects,TB_Devices "
                    "WHERE (TB_Objects.ObjId=?) AND (TB_Objects.DevId=TB_Devices.DevId)",
                    p, 1);
    if (db.Fetch() != 0) return std::nullopt;
  } catch (const vapp::DbError&) {
    return std::nullopt;
  }
  ChosenParameter par;
  par.memind = db.GetInt(1);
  par.serial = QString::fromUtf8(db.GetString(2));
  par.name = QString::fromUtf8(db.GetString(3));
  par.device_name = QString::fromUtf8(db.GetString(4));
  par.period = db.GetInt(5);
  par.dev_id = db.GetInt(6);
  return par;
}

}  // namespace vjobdoc
