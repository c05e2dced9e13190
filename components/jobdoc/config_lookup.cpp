// The configuration lookups of a selection (see config_lookup.h).
#include "components/jobdoc/config_lookup.h"

#include <algorithm>
#include <utility>

#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"
#include "components/data/kinds.h"

namespace vjobdoc {
namespace {

using vapp::volmora;
namespace config = vapp::config;

// Turns the devices and parameters a document names into object ids of the configuration, and an
// object id back into a parameter with its device. Both lookups open a connection of their own, to
// the source name built here: server "SRV" gives "$SRV$VolmoraCNF". Database errors end in this
// layer: MarkedObjects hands back their text, while LookUpParameter answers as if there were no
// such parameter.
std::string Source(const QString& server) { return ("$" + server + "$VolmoraCNF").toStdString(); }

// The tree's objects of the devices with that serial number (each device's node, then its
// parameters); nothing when there is no such device.
std::optional<WholeDevice> WholeOf(volmora& db, const QString& serial) {
  const std::string key = serial.toStdString();
  const std::vector<uint32_t> devices = config::SerialDevices(db, key);
  if (devices.empty()) return std::nullopt;
  WholeDevice all{serial, {}};
  const std::vector<config::Object> objects = config::SerialObjects(db, key);
  // Several devices may share the serial number, so the objects are read once and dealt out by
  // device number, which keeps each node directly ahead of its own parameters.
  for (uint32_t device : devices) {
    all.oids.push_back(static_cast<int>(vgui::okDevice | device));
    for (const config::Object& o : objects) {
      // Folders (type 0) hold parameters and are no choice of their own.
      if (o.device == device && o.type != 0 && o.id > 0) all.oids.push_back(static_cast<int>(o.id));
    }
  }
  return all;
}

}  // namespace

QString MarkedObjects(const QString& server, const std::vector<SelectedDevice>& devices, std::vector<int>* oids,
                      std::vector<SelectedDevice>* unshown, std::vector<WholeDevice>* whole) {
  try {
    volmora db;
    db.Open(Source(server).c_str());
    for (const SelectedDevice& device : devices) {
      // No meminds means the device is named whole. Without `whole` nothing is looked up for it
      // and it goes straight to `unshown`, again with an empty list, which KeepUnshown reads as
      // "named whole".
      if (device.meminds.empty()) {
        std::optional<WholeDevice> all = whole != nullptr ? WholeOf(db, device.serial) : std::nullopt;
        if (all) {
          oids->insert(oids->end(), all->oids.begin(), all->oids.end());
          whole->push_back(std::move(*all));
        } else if (unshown != nullptr) {
          unshown->push_back({device.serial, {}});
        }
        continue;
      }
      std::vector<config::Object> parameters = config::SerialObjects(db, device.serial.toStdString());
      SelectedDevice lacking{device.serial, {}};
      for (int memind : device.meminds) {
        // The first object with the memory index wins, so each memind adds at most one id.
        auto found = std::find_if(parameters.begin(), parameters.end(),
                                  [&](const config::Object& p) { return p.mem_ind == memind; });
        if (found != parameters.end()) {
          oids->push_back(static_cast<int>(found->id));
        } else {
          lacking.meminds.push_back(memind);
        }
      }
      // One entry per device, holding just the missing indexes: with 11 and 404 named and 404
      // unknown, `oids` gets the object of 11 and `unshown` gets the serial with {404}.
      if (unshown != nullptr && !lacking.meminds.empty()) unshown->push_back(std::move(lacking));
    }
  } catch (const vapp::DbError& e) {
    // Ids added before the error stay in the lists, so the returned text has to be checked before
    // they are used.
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
