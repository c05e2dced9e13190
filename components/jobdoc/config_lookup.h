// The configuration lookups of a selection in the object tree, shared by the job document editor
// and the XML job console: the objects a document's selection names (each device by serial
// number, each parameter by memory index) and the description of a chosen object. Every value
// from a document is bound as a statement parameter.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "components/jobdoc/job_document.h"

namespace vjobdoc {

// A device that a selection names whole (without parameters), as the tree shows it: its device
// node and every parameter of it.
struct WholeDevice {
  QString serial;
  std::vector<int> oids;
};

// The object ids that `devices` name in the configuration of `server` ("" or a name of this
// machine: the local one), in document order; a parameter the configuration lacks is left out.
// A device named without parameters (with no meminds) is marked whole when `whole` is given:
// its device nodes and all their parameters, the device then in `whole`; otherwise, or when the
// configuration has no such device, nothing stands for it. `unshown`, when given, receives what
// no object stands for: such devices and the parameters the configuration lacks (by device).
// Empty on success, else the database's error text.
QString MarkedObjects(const QString& server, const std::vector<SelectedDevice>& devices, std::vector<int>* oids,
                      std::vector<SelectedDevice>* unshown = nullptr, std::vector<WholeDevice>* whole = nullptr);

// The parameter `oid` of `server` with its device; nothing when the object is no device
// parameter or the configuration cannot be read.
std::optional<ChosenParameter> LookUpParameter(int oid, const QString& server);

}  // namespace vjobdoc
