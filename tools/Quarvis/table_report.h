// The table report of one listed parameter ("Print"): a title of the device's name, the
// parameter's name and its unit, then one line per archive value of the parameter's span with
// its time, value, attribute text and the time it was written, and the time of printing after the
// table; page footer "Стр %1 из %2". Everything is read from the parameter's own server.
#pragma once

#include <QString>

#include "tools/Quarvis/listed_parameters.h"
#include "tools/Quarvis/report_table.h"

namespace vgui {
class TVolmora;
}

namespace quarvis {

class ArchiveConnections;

// The title: "<device> : " (nothing without a device), the name, ", <unit>" (nothing without a
// unit). Read through `cnf` from the configuration of the parameter's server; a failing read
// leaves the parts it did not reach empty (the name then is the listed one).
QString TableTitle(vgui::TVolmora& cnf, const objinf& parameter);

// The report (database failures of the archive read throw).
ReportTable TableReport(vgui::TVolmora& cnf, ArchiveConnections& archive, const objinf& parameter);

// A time as the table report writes it: the locale's short date and hh:mm:ss.
QString TableTime(uint32_t mark);

}  // namespace quarvis
