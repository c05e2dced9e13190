// Look-ups of the link parser and the link check in the configuration database.
#include "appbase/template_links/config_db.h"

#include "appbase/configuration/config_objects.h"

namespace vlinks {

ConfigDb::ConfigDb(const std::string& server) {
  db_.SetThrow(false);
  db_.SetServer(server.c_str());
}

void ConfigDb::Check(int result) {
  if (result == 0) throw LinkDbError(db_.ErrorCode(), db_.ErrorText());
}

void ConfigDb::Open() { Check(db_.Open("VolmoraCNF")); }

void ConfigDb::Close() { db_.Close(); }

// The module's failures as the links' own.
template <class Read>
auto Relayed(Read read) {
  try {
    return read();
  } catch (const vapp::DbError& e) {
    throw LinkDbError(e.code(), e.what());
  }
}

std::string ConfigDb::SerialOf(uint32_t oid) {
  Open();
  std::optional<vapp::config::Device> d = Relayed([&] { return vapp::config::DeviceOfParameter(db_, oid); });
  return d ? d->serial : std::string();
}

std::optional<ConfigDb::Parameter> ConfigDb::FindParameter(int memind, const std::string& serial) {
  Open();
  std::optional<vapp::config::Object> o = Relayed([&] { return vapp::config::FindParameter(db_, memind, serial); });
  if (!o) return std::nullopt;
  return Parameter{o->id, o->period};
}

}  // namespace vlinks
