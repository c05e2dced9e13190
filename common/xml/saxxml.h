// `saxxml`: a base class for event-driven reading of XML files with libxml2's SAX1 reader. Each
// parser event calls the virtual operation of the same name on the object (the object is the
// parser's context, so the context argument of libxml2's signatures is `this`); the base
// operations do nothing and return 0 or NULL. warning, error and fatalError receive the message
// already formatted (at most 2,047 characters).
//
// A reader may ask for libxml2's SAX2 interface instead (UseSax2), which is faster on documents
// with many attributes; the operations are the same.
//
// An exception thrown by an operation stops the parser; StartParser throws it again once libxml2
// has returned, so no exception ever unwinds through libxml2. Entities are never loaded from
// outside and nothing is fetched from the network.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <exception>
#include <vector>

namespace vcommon {

class saxxml {
 public:
  saxxml() = default;
  virtual ~saxxml() = default;
  saxxml(const saxxml&) = delete;
  saxxml& operator=(const saxxml&) = delete;

  // Parses the file, calling the operations below. Returns libxml2's result: 0 for a well-formed
  // document, else its error code (-1 when the file cannot be opened).
  int StartParser(const char* file);
  // ---- Documents held in memory (the core's XML jobs read `mem` buffers and texts so) ----
  // Parses `size` bytes at `data` the same way; -1 when the size exceeds what libxml2 takes.
  int StartParserBuffer(const char* data, size_t size);
  // The line the parser is at (0 outside StartParser), for messages about the document.
  long CurrentLine() const;
  // ----

  virtual int isStandalone() { return 0; }
  virtual int hasInternalSubset() { return 0; }
  virtual int hasExternalSubset() { return 0; }
  virtual void internalSubset(const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                              const xmlChar* /*system_id*/) {}
  virtual void externalSubset(const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                              const xmlChar* /*system_id*/) {}
  virtual xmlParserInputPtr resolveEntity(const xmlChar* /*public_id*/,
                                          const xmlChar* /*system_id*/) {
    return nullptr;
  }
  virtual xmlEntityPtr getEntity(const xmlChar* /*name*/) { return nullptr; }
  virtual xmlEntityPtr getParameterEntity(const xmlChar* /*name*/) { return nullptr; }
  virtual void entityDecl(const xmlChar* /*name*/, int /*type*/, const xmlChar* /*public_id*/,
                          const xmlChar* /*system_id*/, xmlChar* /*content*/) {}
  // `tree` is freed after the call.
  virtual void attributeDecl(const xmlChar* /*elem*/, const xmlChar* /*fullname*/, int /*type*/,
                             int /*def*/, const xmlChar* /*default_value*/,
                             xmlEnumerationPtr /*tree*/) {}
  virtual void elementDecl(const xmlChar* /*name*/, int /*type*/,
                           xmlElementContentPtr /*content*/) {}
  virtual void notationDecl(const xmlChar* /*name*/, const xmlChar* /*public_id*/,
                            const xmlChar* /*system_id*/) {}
  virtual void unparsedEntityDecl(const xmlChar* /*name*/, const xmlChar* /*public_id*/,
                                  const xmlChar* /*system_id*/, const xmlChar* /*notation_name*/) {}
  virtual void setDocumentLocator(xmlSAXLocatorPtr /*locator*/) {}
  virtual void startDocument() {}
  virtual void endDocument() {}
  // `atts` holds name, value, name, value, ..., NULL (or is NULL).
  virtual void startElement(const xmlChar* /*name*/, const xmlChar** /*atts*/) {}
  virtual void endElement(const xmlChar* /*name*/) {}
  virtual void characters(const xmlChar* /*ch*/, int /*len*/) {}
  virtual void reference(const xmlChar* /*name*/) {}
  virtual void ignorableWhitespace(const xmlChar* /*ch*/, int /*len*/) {}
  virtual void processingInstruction(const xmlChar* /*target*/, const xmlChar* /*data*/) {}
  virtual void cdataBlock(const xmlChar* /*value*/, int /*len*/) {}
  virtual void comment(const xmlChar* /*value*/) {}
  virtual void warning(const char* /*message*/) {}
  virtual void error(const char* /*message*/) {}
  virtual void fatalError(const char* /*message*/) {}

 protected:
  // Reads through libxml2's SAX2 interface, which leaves attribute values in the input instead of
  // copying each one, and hands its events to the operations above all the same: a prefixed name
  // comes as "prefix:name", namespace declarations come as "xmlns" or "xmlns:prefix" attributes
  // ahead of the others, a prefix that no declaration binds is reported to error(), and
  // attribute defaults of a DTD are left out as the SAX1 reader leaves them.
  void UseSax2() { sax2_ = true; }

 private:
  friend struct SaxxmlEvents;
  int Run(xmlParserCtxtPtr ctxt);
  xmlParserCtxtPtr parser_ = nullptr;  // while StartParser runs
  std::exception_ptr failure_;         // first exception of an operation
  bool sax2_ = false;
  // SAX2: the copied texts of the element being reported and its attribute pairs.
  std::vector<char> texts_;
  std::vector<const xmlChar*> atts_;
};

}  // namespace vcommon
