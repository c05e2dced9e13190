// The completeness checker's XML files, its settings document and its poll job: both query
// documents of the XML job console ("volmoraxml", "query", "select"), read within a bound and
// without fetching or expanding anything from outside, written whole in UTF-8 (a reader sees
// the old file or the new one).
#pragma once

#include <libxml/tree.h>

#include <QString>
#include <memory>

namespace quendal {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// The largest file read (a list of 60,000 rows takes a tenth of it).
inline constexpr size_t kMaxXmlFile = 64u << 20;

// A new query document: root "volmoraxml", "query", an empty "select" (returned in `select`).
XmlDoc NewQueryDocument(xmlNodePtr* select);
// Reads a file: the document, or null with the reason in `error` ("" for a missing file).
XmlDoc ReadXmlFile(const QString& file, QString* error);
// Writes the document (declaration version 1.0, encoding UTF-8, indented): "" or the reason.
QString SaveXmlFile(xmlDocPtr doc, const QString& file);

// An attribute's text ("" when absent), and one set from text.
QString Attribute(xmlNodePtr node, const char* name);
void SetAttribute(xmlNodePtr node, const char* name, const QString& value);

}  // namespace quendal
