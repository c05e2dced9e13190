// Look-ups of the link parser and the link check in the configuration database.
#include "appbase/template_links/config_db.h"

#include "appbase/configuration/config_objects.h"

namespace vlinks {

// Looks up device serial numbers and parameters in one server's configuration database; both
// look-ups call Open themselves, so callers need not, and a missing row comes back as an empty
// text or nullopt.
ConfigDb::ConfigDb(const std::string& server) {
  db_.SetServer(server.c_str());
}

void ConfigDb::Open() { db_.Open("VolmoraCNF"); }

void ConfigDb::Close() { db_.Close(); }

std::string ConfigDb::SerialOf(uint32_t oid) {
  Open();
  std::optional<vapp::config::Device> d = vapp::config::DeviceOfParameter(db_, oid);
  return d ? d->serial : std::string();
}

std::optional<ConfigDb::Parameter> ConfigDb::FindParameter(int memind, const std::string& serial) {
  Open();
  std::optional<vapp::config::Object> o = vapp::config::FindParameter(db_, memind, serial);
  if (!o) return std::nullopt;
  // Only the id and period are passed on, the two values CheckLink compares and stores.
  return Parameter{o->id, o->period};
}

}  // namespace vlinks
