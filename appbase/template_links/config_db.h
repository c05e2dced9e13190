// The configuration database of a template's server, as the link parser and the link check
// read it: the serial number of a parameter's device, and the parameter that a device serial
// number and MemInd name on that server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "appbase/db/volmora_db.h"
#include "appbase/error/app_error.h"

namespace vlinks {

// A failure of the database, with the database class's text and code.
class LinkDbError : public vapp::Error {
 public:
  using vapp::Error::Error;
};

class ConfigDb {
 public:
  // `server` is the template's server ("" = this one).
  explicit ConfigDb(const std::string& server);
  // Opens "VolmoraCNF" of the server (once). Throws LinkDbError.
  void Open();
  void Close();
  // The device serial number of the parameter `oid`, "" when there is no such row. Throws
  // LinkDbError.
  std::string SerialOf(uint32_t oid);
  struct Parameter {
    uint32_t ObjId = 0;
    int Period = 0;
  };
  // The first parameter whose device has the serial number and whose MemInd matches; nullopt
  // when none. The serial number goes in bound, never as SQL. Throws LinkDbError.
  std::optional<Parameter> FindParameter(int memind, const std::string& serial);

 private:
  void Check(int result);
  vapp::volmora db_;
};

}  // namespace vlinks
