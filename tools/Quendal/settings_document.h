// The completeness checker's settings document "<DataPath>/Settings/Quendal.xml": the devices and
// parameters to check, as a query document of the XML job console (root "volmoraxml" with the
// optional "serverto", "query", "select", "device" elements with "serialnumb", "devid", "name",
// each with "par" elements with "memind", "objid", "name", "period").
//
// A missing file is built from the configuration (every parameter with a period, grouped by its
// device's serial number; the parameters without a device, computed ones or those whose device is
// gone, in one group of DevId 0 and no serial number at the end) and saved. A file that cannot be read (not XML, no "select", a number
// that is no number) is kept as "<file>.bak" and replaced the same way, once: the operator is
// told, and when even the new file cannot be read the list stays empty. Objects the file names
// that the configuration no longer holds are left out of the list and named to the operator;
// the file keeps them.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "tools/Quendal/row_list.h"

namespace quendal {

struct Settings {
  std::vector<Obj> rows;
  QString server;       // "serverto": the server whose databases are read ("" the local one)
  QStringList messages; // what the operator is told
  bool rebuilt = false; // the file was built from the configuration
};

// Reads the settings file, building it first when needed (see above). Database failures throw
// the data component's DbError.
Settings LoadSettings(const QString& file);

// The settings document built from the configuration of the local server.
QString BuildSettingsFile(const QString& file);

}  // namespace quendal
