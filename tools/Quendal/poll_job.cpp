// The poll job of the chosen rows (see poll_job.h).
#include "tools/Quendal/poll_job.h"

#include "components/data/kinds.h"
#include "components/data/unit_routines.h"
#include "components/jobdoc/xml_helpers.h"

namespace quendal {

// Chooses the list rows for a poll job and writes them as an XML query document. The two steps are
// tied by order: a device row must come before its parameter rows, because BuildPollJob hangs each
// parameter on the device element opened last. Passports are looked up while the document is
// built, so a device may still drop out there.
std::vector<int> PollJobRows(const RowList& rows, int selected, bool all) {
  std::vector<int> out;
  if (all) {
    for (int i = 0; i < rows.Size(); ++i) out.push_back(i);
    return out;
  }
  if (selected < 0 || selected >= rows.Size()) return out;
  const int device = rows.DeviceOf(selected);
  if (device < 0) return out;
  // The device goes first in both cases: with device row 5 holding parameters 6 and 7, selecting 7
  // gives 5, 7 and selecting 5 gives 5, 6, 7.
  out.push_back(device);
  if (selected != device) {
    out.push_back(selected);
  } else {
    for (int p : rows.ParametersOf(device)) out.push_back(p);
  }
  return out;
}

bool Pollable(const RowList& rows, int index) {
  const int device = rows.DeviceOf(index);
  return device >= 0 && rows.At(device).id != kNoDevice;
}

XmlDoc BuildPollJob(const RowList& rows, const std::vector<int>& indexes, int days_back) {
  xmlNodePtr select = nullptr;
  XmlDoc doc = NewQueryDocument(&select);
  xmlNodePtr query = select->parent;
  // Unlinking does not free the node; it must be added again below to be part of the document.
  xmlUnlinkNode(select);
  SetAttribute(query, "from", QStringLiteral("DAY%1").arg(days_back));
  SetAttribute(query, "to", QStringLiteral("DAY0"));
  SetAttribute(query, "fsmart", QStringLiteral("1"));
  xmlAddChild(query, select);
  xmlNodePtr device = nullptr;
  for (int i : indexes) {
    const Obj& o = rows.At(i);
    if (o.device) {
      // A group without a device that answers polls (its serial number) is left out with its
      // parameters: the core refuses a job that names a device without one.
      QString passport = o.id == kNoDevice ? QString() : vgui::GetObjectAttributes(o.id + vgui::okDevice);
      const QString serial = vgui::GetKeyValue(passport, QStringLiteral("SERIAL"));
      if (serial.isEmpty()) {
        // Without this reset, the parameters that follow would land in the previous device's
        // element; null makes them skipped until a device with a serial number comes.
        device = nullptr;
        continue;
      }
      device = vjobdoc::FindOrAddChild(select, "device", "serialnumb", serial.toUtf8().constData());
      SetAttribute(device, "name", vgui::GetKeyValue(passport, QStringLiteral("NAME")));
    } else if (device != nullptr) {
      QString passport = vgui::GetObjectAttributes(o.id + vgui::okParameter);
      xmlNodePtr par = vjobdoc::FindOrAddChild(device, "par", "memind",
                                               vgui::GetKeyValue(passport, QStringLiteral("MEMIND")).toUtf8().constData());
      SetAttribute(par, "name", vgui::GetKeyValue(passport, QStringLiteral("NAME")));
    }
  }
  return doc;
}

}  // namespace quendal
