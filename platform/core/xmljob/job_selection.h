// The parameters a query document names, for the actions that take one (export, recalculation,
// deletion, and the drivers' poll), each with its interval.
//
// Devices are found by "serialnumb", parameters by "memind" within them; a device without "par"
// names every parameter of the device. The interval of a parameter is [from, to], both included:
// the option keys FROM= and TO= first, then the "from"/"to" of its "par", then those of "query"
// (date expressions, or time texts). A missing start is the beginning of the archive, a missing
// end the present moment, unless the action needs an interval given (deletion). Devices named by
// EXCLUDE= are skipped. With FALLPAR= (bit 1), an export selects by its mask instead: every
// device, or only the listed ones (2); periodic (4) and non-periodic (8) parameters, primary
// (16) and computed (32) ones. Names that the configuration does not know are warnings of the
// protocol. The root's "serverto" (the server on which the selection was made) is not read: a
// serial number and a MemInd name the same parameter on every server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/archive/storage_rules.h"
#include "platform/core/xmljob/xml_job.h"

namespace vcore::xmljob {

struct Selected {
  rules::Parameter param;
  std::string serial;       // the device's
  std::string device_name;
  uint32_t from = 0, to = 0;
};

struct Selection {
  std::vector<Selected> params;
  bool finfo = false;  // FINFO=, else the query's "finfo"
};

struct SelectHow {
  bool by_mask = false;         // FALLPAR= applies (exports)
  bool need_interval = false;   // a parameter without a start and an end is refused (deletion)
};

// Reads the job's query document and the configuration. Returns kDone with the selection (which
// may be empty), or the completion code that ends the job (the protocol says why): kRefused for a
// document that is no query document, kBadCall for a date that does not read, kDbFailure.
int SelectParameters(Job& job, const SelectHow& how, Selection* out);

// A date of a document or an option: a time text or a date expression; false when it is neither.
bool ReadDate(const std::string& text, uint32_t* mark);

}  // namespace vcore::xmljob
