// The recalculation job (see recalc_job.h).
#include "tools/Quarvis/recalc_job.h"

#include <libxml/tree.h>

#include "common/xml/zulxml.h"
#include "platform/core/volmora.h"

namespace quarvis {

// Turns a listed parameter and its span into a query and hands it to the core. RecalcSpan's bounds
// become attribute texts through DayText (0 gives "DAY0", -1 gives "CURRENT"), RecalcDocument
// builds the tree around them, and RunRecalc passes the finished text on. Nothing is kept between
// the calls.
std::string DayText(int days) { return days >= 0 ? "DAY" + std::to_string(days) : std::string("CURRENT"); }

RecalcDays RecalcSpan(uint32_t today, uint32_t timeFrom, uint32_t timeTo) {
  const int day = Second2Ind(today, 1);
  return {day - Second2Ind(timeFrom, 1), day - Second2Ind(timeTo, 1) - 1};
}

std::string RecalcDocument(const objinf& parameter, const RecalcDays& days) {
  vcommon::zulxml doc;
  xmlNodePtr root = doc.Root();
  doc.SetPropA(root, "serverto", parameter.Server.toUtf8().constData());
  xmlNodePtr query = doc.NodeCreate(root, "query", vcommon::kXmlAppend);
  doc.SetPropA(query, "from", DayText(days.from).c_str());
  doc.SetPropA(query, "to", DayText(days.to).c_str());
  xmlNodePtr select = doc.NodeCreate(query, "select", vcommon::kXmlAppend);
  xmlNodePtr device = doc.NodeCreate(select, "device", vcommon::kXmlAppend);
  doc.SetPropA(device, "serialnumb", parameter.SerialNumb.toUtf8().constData());
  xmlNodePtr par = doc.NodeCreate(device, "par", vcommon::kXmlAppend);
  doc.SetPropA(par, "memind", parameter.MemInd);
  xmlChar* text = nullptr;
  int size = 0;
  // The dump allocates its own buffer and reports its length, so the text is copied by that length
  // before xmlFree releases it.
  xmlDocDumpMemoryEnc(doc.Document(), &text, &size, "UTF-8");
  std::string out(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return out;
}

int RunRecalc(const std::string& document) { return VolmoraXML(6, document.c_str(), nullptr, nullptr, nullptr); }

}  // namespace quarvis
