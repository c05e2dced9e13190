// The configuration lookups of a selection (see config_lookup.h).
#include "components/jobdoc/config_lookup.h"

#include <algorithm>
#include <utility>

#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"

namespace vjobdoc {
namespace {

using vapp::volmora;
namespace config = vapp::config;

std::string Source(const QString& server) { return ("$" + server + "$VolmoraCNF").toStdString(); }

}  // namespace

QString MarkedObjects(const QString& server, const std::vector<SelectedDevice>& devices, std::vector<int>* oids,
                      std::vector<SelectedDevice>* unshown) {
  try {
    volmora db;
    db.Open(Source(server).c_str());
    for (const SelectedDevice& device : devices) {
      if (device.meminds.empty()) {
        if (unshown != nullptr) unshown->push_back({device.serial, {}});
        continue;
      }
      std::vector<config::Object> parameters = config::SerialObjects(db, device.serial.toStdString());
      SelectedDevice lacking{device.serial, {}};
      for (int memind : device.meminds) {
        auto found = std::find_if(parameters.begin(), parameters.end(),
                                  [&](const config::Object& p) { return p.mem_ind == memind; });
        if (found != parameters.end()) {
          oids->push_back(static_cast<int>(found->id));
        } else {
          lacking.meminds.push_back(memind);
        }
      }
      if (unshown != nullptr && !lacking.meminds.empty()) unshown->push_back(std::move(lacking));
    }
  } catch (const vapp::DbError& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

std::optional<ChosenParameter> LookUpParameter(int oid, const QString& server) {
  try {
    volmora db;
    db.Open(Source(server).c_str());
    std::optional<config::Object> o = config::ReadObject(db, static_cast<uint32_t>(oid));
    std::optional<config::Device> d = o ? config::DeviceOfParameter(db, o->id) : std::nullopt;
    if (!d) return std::nullopt;
    ChosenParameter par;
    par.memind = o->mem_ind;
    par.serial = QString::fromStdString(d->serial);
    par.name = QString::fromStdString(o->name);
    par.device_name = QString::fromStdString(d->name);
    par.period = o->period;
    par.dev_id = static_cast<int>(d->id);
    return par;
  } catch (const vapp::DbError&) {
    return std::nullopt;
  }
}

}  // namespace vjobdoc
