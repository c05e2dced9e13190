// Parameter links: compose and parse, with the editor's defaults and the limits of the readers.
#include "appbase/template_links/cell_link.h"

#include "common/base/textcode.h"
#include "appbase/template_links/link_text.h"
#include "appbase/template_links/time_marker.h"

using namespace vcommon;

namespace vlinks {

namespace {

// Writes a celldef as link text, reads such text back, and tells why a record would not survive
// that round trip. Reading is strict about OID, FROM, NAME and a TO that is present; the other
// number keys it reads fall back to a default when missing or unreadable. CellLinkProblem tests
// the fields first and then calls ComposeCellLink to measure the whole text.
int IntOr(std::string_view text, const char* key, int fallback) {
  int v = 0;
  return ParseInt32(KeyValue(text, key), &v) ? v : fallback;
}

// The cast keeps UTF-8 bytes above 127 from counting as negative and so as blanks. An empty value
// passes, which lets SN and the TO marker stay empty; CellLinkProblem tests FROM for that
// separately.
bool BareValueFits(std::string_view value) {
  for (char c : value) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '&' || c == '"' || c == ':') return false;
  }
  return true;
}

}  // namespace

std::string ComposeCellLink(const celldef& link) {
  std::string s = "OID=" + std::to_string(link.ObjId);
  s += " FROM=" + link.FromName + ":" + std::to_string(link.FromShift);
  if (!link.ToName.empty()) s += " TO=" + link.ToName + ":" + std::to_string(link.ToShift);
  s += " NAME=\"" + link.Name + "\"";
  s += " VIEW=" + std::to_string(link.View);
  s += " DEVNUM=" + std::to_string(link.DevNum);
  // An empty bare value would make the reader take the next item for it.
  s += " SN=" + (link.SN.empty() ? std::string("\"\"") : link.SN);
  s += " MEMIND=" + std::to_string(link.MemInd);
  s += " PERIOD=" + std::to_string(link.Period);
  // Without aggregation the three keys are left out, so a Func of 2 or a Koef of 0.5 beside a
  // NewPeriod of 0 reads back as 0 and 1.
  if (link.NewPeriod != 0) {
    s += " FUNC=" + std::to_string(link.Func) + " NEWPERIOD=" + std::to_string(link.NewPeriod) +
         " KOEF=" + FormatDouble(link.Koef);
  }
  s += " IFNO=" + std::to_string(link.IfNo);
  s += " IFNOTXT=\"" + link.IfNoText + "\"";
  s += " IFNOCOLOR=" + std::to_string(link.IfNoColor);
  s += " IFSINGLE=" + std::to_string(link.IfSingle);
  s += " REVERS=" + std::to_string(link.Revers);
  s += " MAXCNT=" + std::to_string(link.MaxCnt);
  s += link.MultiLine ? " MLTLINE=1 SPLIT=" + std::to_string(link.Split) : std::string(" MLTLINE=0");
  return s;
}

bool ParseCellLink(std::string_view text, celldef& link, const SerialLookup& serial_of) {
  try {
    if (!ParseUint32(KeyValue(text, "OID"), &link.ObjId)) return false;
    if (!SplitMarkerRef(KeyValue(text, "FROM"), &link.FromName, &link.FromShift)) return false;
    std::string to = KeyValue(text, "TO");
    if (to.empty()) {
      link.ToName.clear();
    } else if (!SplitMarkerRef(to, &link.ToName, &link.ToShift)) {
      return false;
    }
    link.Name = KeyValue(text, "NAME");
    if (link.Name.empty()) return false;
    link.View = IntOr(text, "VIEW", 4);
    link.DevNum = IntOr(text, "DEVNUM", 0);
    int64_t memind = 0;
    // Parsed as 64 bits and cut to the low 32, so the unsigned spelling 4294967295 gives -1, the
    // same as "-1" does.
    link.MemInd = ParseInt(KeyValue(text, "MEMIND"), &memind) ? static_cast<int>(static_cast<uint32_t>(memind)) : 0;
    link.SN = KeyValue(text, "SN");
    // Relies on ObjId having been read above. An exception from the look-up ends in the catch
    // below and rejects the link, which is why ScanCellLinks passes a wrapper that handles
    // database errors itself.
    if (link.SN.empty() && serial_of) link.SN = serial_of(link.ObjId);
    link.Period = IntOr(text, "PERIOD", 0);
    link.NewPeriod = IntOr(text, "NEWPERIOD", 0);
    link.Func = IntOr(text, "FUNC", 0);
    if (!ParseDouble(KeyValue(text, "KOEF"), &link.Koef)) link.Koef = 1.0;
    link.IfNo = IntOr(text, "IFNO", 0);
    link.IfNoColor = IntOr(text, "IFNOCOLOR", 255);
    link.IfNoText = KeyValue(text, "IFNOTXT");
    if (KeyValue(text, "MLTLINE") == "1") {
      link.MultiLine = true;
      link.Split = IntOr(text, "SPLIT", 0);
    } else {
      link.MultiLine = false;
    }
    link.IfSingle = IntOr(text, "IFSINGLE", 1);
    link.Revers = IntOr(text, "REVERS", 0);
    link.MaxCnt = IntOr(text, "MAXCNT", 0);
    return true;
  } catch (...) {
    return false;
  }
}

std::string CellLinkProblem(const celldef& link) {
  // The encoding is tested before the lengths, since a count of characters has a clear meaning
  // only for valid UTF-8.
  for (const std::string* text : {&link.Name, &link.SN, &link.FromName, &link.ToName, &link.IfNoText}) {
    if (!IsValidUtf8(*text)) return "a text is not valid UTF-8";
  }
  if (link.Name.empty()) return "the parameter has no name";
  // ComposeCellLink puts NAME and IFNOTXT between double quotes without escaping, so a quote
  // inside could not be told from the closing one.
  if (link.Name.find('"') != std::string::npos) return "the name holds a double quote";
  if (link.IfNoText.find('"') != std::string::npos) return "the text for no data holds a double quote";
  if (!BareValueFits(link.SN)) return "the serial number holds a blank, comma, '&', ':' or double quote";
  if (link.FromName.empty() || !BareValueFits(link.FromName) || !BareValueFits(link.ToName)) {
    return "a marker name is empty or holds a blank, comma, '&', ':' or double quote";
  }
  if (CharCount(link.Name) > kMaxParamNameChars) return "the name is longer than 127 characters";
  if (CharCount(link.SN) > kMaxShortChars || CharCount(link.IfNoText) > kMaxShortChars ||
      CharCount(link.FromName) > kMaxShortChars || CharCount(link.ToName) > kMaxShortChars) {
    return "the serial number, the text for no data or a marker name is longer than 63 characters";
  }
  // Fields within their own limits can still add up to too much: a name of 127 and four texts of
  // 63 take 379 characters before any key or number.
  if (CharCount(ComposeCellLink(link)) > kMaxLinkChars) return "the link is longer than 519 characters";
  return {};
}

}  // namespace vlinks
