// Look-ups of the link parser and the link check in the configuration database.
#include "appbase/template_links/config_db.h"

namespace vlinks {

ConfigDb::ConfigDb(const std::string& server) {
  db_.SetServer(server.c_str());
}

void ConfigDb::Open() { db_.Open("VolmoraCNF"); }

void ConfigDb::Close() { db_.Close(); }

std::string ConfigDb::SerialOf(uint32_t oid) {
  Open();
  db_.Execute("SELECT SerialNumb FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId AND ObjId=?", oid);
  if (db_.Fetch() == 100) return {};
  return db_.GetString(1);
}

std::optional<ConfigDb::Parameter> ConfigDb::FindParameter(int memind, const std::string& serial) {
  Open();
  db_.Execute("SELECT ObjId,Period FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId "
              "AND MemInd=? AND SerialNumb=?",
              memind, serial);
  if (db_.Fetch() == 100) return std::nullopt;
  Parameter p;
  p.ObjId = static_cast<uint32_t>(db_.GetInt(1));
  p.Period = db_.GetInt(2);
  return p;
}

}  // namespace vlinks
