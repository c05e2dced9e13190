// Look-ups of the link parser and the link check in the configuration database.
#include "appbase/template_links/config_db.h"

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

std::string ConfigDb::SerialOf(uint32_t oid) {
  Open();
  Check(db_.Execute("SELECT SerialNumb FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId AND ObjId=?",
                    oid));
  int r = db_.Fetch();
  if (r == 100) return {};
  if (r != 0) throw LinkDbError(db_.ErrorCode(), db_.ErrorText());
  return db_.GetString(1);
}

std::optional<ConfigDb::Parameter> ConfigDb::FindParameter(int memind, const std::string& serial) {
  Open();
  Check(db_.Execute("SELECT ObjId,Period FROM TB_Objects,TB_Devices WHERE TB_Objects.DevId=TB_Devices.DevId "
                    "AND MemInd=? AND SerialNumb=?",
                    memind, serial));
  int r = db_.Fetch();
  if (r == 100) return std::nullopt;
  if (r != 0) throw LinkDbError(db_.ErrorCode(), db_.ErrorText());
  Parameter p;
  p.ObjId = static_cast<uint32_t>(db_.GetInt(1));
  p.Period = db_.GetInt(2);
  return p;
}

}  // namespace vlinks
