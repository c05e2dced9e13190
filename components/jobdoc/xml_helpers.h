// Three helpers over the XML job documents that the job document editor, the XML job console, the
// trend viewer and the completeness checker share: a depth-first search by element name, the
// kind of a job document, and a keyed child that is found or appended.
#pragma once

#include <libxml/tree.h>

namespace vjobdoc {

// The first element named `name` (case-sensitive) in document order, searching `start`, its
// following siblings and, depth-first, their children; nullptr when there is none.
xmlNodePtr FindNodeByName(xmlNodePtr start, const char* name);

// The kind of a job document's root: 0 none, -1 not a "volmoraxml" element, else by its first
// child element: 1 "query", 2 "profile", 3 "data", -2 any other (or none).
int GetJobKind(xmlNodePtr root);
// The kind that a job document's deciding element gives: 1 "query", 2 "profile", 3 "data", -2 any
// other element (or none).
int JobKindOfElement(xmlNodePtr element);

// The first child `element` of `parent` whose `attribute` equals `value`; when there is none a
// new child with that attribute is appended and returned.
xmlNodePtr FindOrAddChild(xmlNodePtr parent, const char* element, const char* attribute, const char* value);

}  // namespace vjobdoc
