// The job document helpers (see xml_helpers.h).
#include "components/jobdoc/xml_helpers.h"

#include <cstring>

namespace vjobdoc {
namespace {

// Walks and extends libxml2 trees through node pointers that stay owned by their document. Named
// is the common test behind the search, the kind lookup and the keyed child, and it accepts null.
// GetJobKind checks the root, then passes its first child element to JobKindOfElement.
bool Named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Skips text and comment nodes. When no element is left it returns null, which JobKindOfElement
// turns into -2.
xmlNodePtr FirstElement(xmlNodePtr node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

xmlNodePtr FindNodeByName(xmlNodePtr start, const char* name) {
  for (xmlNodePtr node = start; node != nullptr; node = node->next) {
    if (Named(node, name)) return node;
    // Going down before moving to the next sibling gives document order. The recursion is as deep
    // as the nesting.
    if (node->children != nullptr) {
      if (xmlNodePtr found = FindNodeByName(node->children, name)) return found;
    }
  }
  return nullptr;
}

int GetJobKind(xmlNodePtr root) {
  if (root == nullptr) return 0;
  if (!Named(root, "volmoraxml")) return -1;
  return JobKindOfElement(FirstElement(root->children));
}

int JobKindOfElement(xmlNodePtr element) {
  if (Named(element, "query")) return 1;
  if (Named(element, "profile")) return 2;
  if (Named(element, "data")) return 3;
  return -2;
}

xmlNodePtr FindOrAddChild(xmlNodePtr parent, const char* element, const char* attribute, const char* value) {
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (!Named(child, element)) continue;
    xmlChar* v = xmlGetProp(child, reinterpret_cast<const xmlChar*>(attribute));
    // A child without the attribute does not match, even when `value` is "".
    bool same = v != nullptr && std::strcmp(reinterpret_cast<const char*>(v), value) == 0;
    xmlFree(v);
    if (same) return child;
  }
  // xmlNewChild appends after the last child, and with a null namespace the new element takes its
  // parent's.
  xmlNodePtr child = xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(element), nullptr);
  xmlSetProp(child, reinterpret_cast<const xmlChar*>(attribute), reinterpret_cast<const xmlChar*>(value));
  return child;
}

}  // namespace vjobdoc
