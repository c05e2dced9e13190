// Builders and readers of the XML job documents.
#include "common/xml/xmljob.h"

#include <libxml/parser.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/memory/mem.h"
#include "common/xml/xmlread.h"
#include "common/xml/xmltime.h"

namespace vcommon {

namespace {

// Builds, classifies and walks job documents as libxml2 trees. A writer works top down: BuildQuery
// or BuildData makes the frame and returns the select node, and JobDevice, JobPar and AddJobValue
// each hang their node under the one returned before. A reader starts at JobSelect and steps with
// FirstJobNode and NextJobNode down to ReadJobValue. JobKindOf stands apart: it parses its own
// temporary tree and frees it once the kind is known.
void Ignore(void*, const char*, ...) {}

// Parses a source for classification only; libxml2's messages are dropped.
xmlDocPtr ReadForKind(FileOrMem source) {
  // The handler and its context are shared libxml2 state, so both are saved here and put back at
  // the single exit. A return in between would leave Ignore installed and silence later parses.
  xmlGenericErrorFunc prev = xmlGenericError;
  void* prev_context = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(nullptr, Ignore);
  xmlDocPtr doc = nullptr;
  if (const mem* m = source.source()) {
    if (m->data != nullptr && m->length > 0) doc = XmlParseMemory(m->data, m->length, nullptr);
  } else if (std::strncmp(source.path(), "<?", 2) == 0) {
    // Only a leading "<?" marks a text; one that starts directly with its root element is taken as
    // a file name.
    doc = XmlParseMemory(source.path(), std::strlen(source.path()), nullptr);
  } else {
    doc = XmlParseFile(source.path(), nullptr);
  }
  xmlSetGenericErrorFunc(prev_context, prev);
  return doc;
}

bool Named(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

}  // namespace

int JobKind(const xmlNode* root) {
  if (root == nullptr) return kJobKindNone;
  if (!Named(root, kJobRoot)) return kJobKindForeign;
  // Whitespace and comments before the first element are skipped. A root without child elements
  // gives NULL here and so ends as kJobKindOther.
  const xmlNode* first = xmlFirstElementChild(const_cast<xmlNode*>(root));
  if (Named(first, kJobQuery)) return kJobKindQuery;
  if (Named(first, kJobProfile)) return kJobKindProfile;
  if (Named(first, kJobData)) return kJobKindData;
  return kJobKindOther;
}

int JobKindOf(FileOrMem source) {
  if (source.empty()) return kJobKindNone;
  xmlDocPtr doc = ReadForKind(source);
  if (doc == nullptr) return kJobKindNone;
  int kind = JobKind(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return kind;
}

xmlNodePtr BuildQuery(zulxml& doc, const JobQueryHead& head, const char* serverto) {
  if (serverto != nullptr && *serverto != '\0') doc.SetPropA(doc.Root(), kJobServerTo, serverto);
  xmlNodePtr query = doc.NodeCreate(doc.Root(), kJobQuery, kXmlAppend);
  const std::pair<const char*, const char*> attributes[] = {{"from", head.from},
                                                            {"to", head.to},
                                                            {"finfo", head.finfo},
                                                            {"fsmart", head.fsmart},
                                                            {"fdebug", head.fdebug}};
  for (const auto& [name, value] : attributes) {
    // Only NULL drops an attribute; an empty string is still written, unlike an empty serverto.
    if (value != nullptr) doc.SetPropA(query, name, value);
  }
  return doc.NodeCreate(query, kJobSelect, kXmlAppend);
}

xmlNodePtr NewJobDocument(zulxml& doc) { return BuildQuery(doc, kNewJobQuery); }

xmlNodePtr JobDevice(zulxml& doc, xmlNodePtr select, const char* serialnumb, const char* name) {
  xmlNodePtr device = doc.CreateChildByKey(select, kJobDevice, kJobSerial, serialnumb);
  if (name != nullptr) doc.SetPropA(device, "name", name);
  return device;
}

xmlNodePtr JobPar(zulxml& doc, xmlNodePtr device, uint32_t memind) {
  // The largest memind, 4294967295, takes 10 digits and a terminator, so it fits.
  char text[16];
  std::snprintf(text, sizeof text, "%u", memind);
  return doc.CreateChildByKey(device, kJobPar, kJobMemInd, text);
}

JobDataNodes BuildData(zulxml& doc, bool with_log) {
  JobDataNodes nodes;
  nodes.data = doc.NodeCreate(doc.Root(), kJobData, kXmlAppend);
  // Both nodes are appended, so log must be made before select to stand first.
  if (with_log) nodes.log = doc.NodeCreate(nodes.data, kJobLog, kXmlAppend);
  nodes.select = doc.NodeCreate(nodes.data, kJobSelect, kXmlAppend);
  return nodes;
}

xmlNodePtr AddJobValue(zulxml& doc, xmlNodePtr par, uint32_t t, double v, const char* attribute,
                       bool keyed) {
  char time_text[kXmlTimeTextSize];
  FormatXmlTime(t, time_text, sizeof time_text);
  xmlNodePtr p = keyed ? doc.CreateChildByKey(par, kJobValue, "t", time_text)
                       : doc.NodeCreate(par, kJobValue, kXmlAppend);
  // In the keyed case the time is the lookup key and CreateChildByKey deals with "t"; "v" is
  // written either way, so a repeated time takes the newer value.
  if (!keyed) doc.SetPropA(p, "t", time_text);
  doc.SetPropA(p, "v", v);
  if (attribute != nullptr) doc.SetPropA(p, "a", attribute);
  return p;
}

xmlNodePtr AddJobError(zulxml& doc, xmlNodePtr log, const char* text) {
  // The text goes in as an argument of "%s", so a percent sign in it is not read as a format.
  return doc.AddMessage(log, kJobErr, "%s",
                        text != nullptr && *text != '\0' ? text : kJobUnknownError);
}

xmlNodePtr FirstJobNode(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr n = parent != nullptr ? parent->children : nullptr; n != nullptr; n = n->next) {
    if (Named(n, name)) return n;
  }
  return nullptr;
}

xmlNodePtr NextJobNode(xmlNodePtr node) {
  if (node == nullptr) return nullptr;
  // The search follows the sibling links of `node`, so fetch the next node before unlinking the
  // current one.
  for (xmlNodePtr n = node->next; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, node->name)) return n;
  }
  return nullptr;
}

xmlNodePtr JobSelect(zulxml& doc) {
  xmlNodePtr first = xmlFirstElementChild(doc.Root());
  // Only the first child element counts: a profile gives NULL even if a query follows it.
  if (!Named(first, kJobQuery) && !Named(first, kJobData)) return nullptr;
  return FirstJobNode(first, kJobSelect);
}

int ReadJobValue(zulxml& doc, xmlNodePtr p, JobValue* out) {
  JobValue value;
  if (!ScanXmlTime(doc.GetPropA(p, "t"), &value.t)) return 0;
  const char* v = doc.GetPropA(p, "v");
  if (v == nullptr || *v == '\0') return -1;
  const char* end = v + std::strlen(v);
  // from_chars accepts no leading plus, so "+1.5" is read from the "1". "1.5x" stops at the "x"
  // and gives -1.
  auto [stop, ec] = std::from_chars(*v == '+' ? v + 1 : v, end, value.v);
  if (ec != std::errc() || stop != end) return -1;
  // Fetched last because the next GetPropA may invalidate the text `v` points to, which must be
  // parsed by then.
  value.a = doc.GetPropA(p, "a");
  *out = value;
  return 1;
}

}  // namespace vcommon
