// The completeness checker's poll job "<DataPath>/Patterns/Quendal_job.xml": a query document of
// the XML job console that asks for the chosen devices' values from the chosen day up to now,
// only where they are missing ("from" DAY<n>, "to" DAY0, "fsmart" 1). Devices are named by their
// serial numbers and parameters by their memory indexes, as the configuration's passports give
// them.
#pragma once

#include <QString>
#include <vector>

#include "tools/Quendal/row_list.h"
#include "tools/Quendal/xml_file.h"

namespace quendal {

// The list rows a poll job names: every row (all devices), or for one device the selected row's
// device with, for a device row, all its parameters and, for a parameter row, that parameter.
std::vector<int> PollJobRows(const RowList& rows, int selected, bool all);

// Whether list row `index` belongs to a device that can be polled (not the group without one).
bool Pollable(const RowList& rows, int index);

// The poll job of list rows `indexes` (in order: a device row starts a device element, the
// parameter rows after it are added to that element) from day `days_back` on. The group of
// parameters without a device, and a device the configuration gives no serial number, are left
// out with their parameters.
XmlDoc BuildPollJob(const RowList& rows, const std::vector<int>& indexes, int days_back);

}  // namespace quendal
