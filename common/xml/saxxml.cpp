// The SAX reader base: static tables of libxml2 SAX1 and SAX2 handlers, each calling the object's
// operation of the same name (SAX2's element events turned into SAX1's). An exception of an
// operation is kept and the parser stopped; it is thrown again after libxml2 has returned.
#include "common/xml/saxxml.h"

#include <fcntl.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/xml/xmlread.h"

namespace vcommon {

struct SaxxmlEvents {
  // Calls `event` on the object unless an earlier operation failed; an exception is kept and
  // stops the parser.
  template <class R, class F>
  static R Call(void* context, R none, F event) {
    auto* self = static_cast<saxxml*>(context);
    if (self == nullptr || self->failure_) return none;
    try {
      return event(self);
    } catch (...) {
      self->failure_ = std::current_exception();
      if (self->parser_ != nullptr) xmlStopParser(self->parser_);
      return none;
    }
  }
  template <class F>
  static void Do(void* context, F event) {
    Call(context, 0, [&](saxxml* s) {
      event(s);
      return 0;
    });
  }
  static void Message(void* context, void (saxxml::*slot)(const char*), const char* format,
                      va_list ap) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, ap);
    Do(context, [&](saxxml* s) { (s->*slot)(text); });
  }

  static int isStandalone(void* c) {
    return Call(c, 0, [](saxxml* s) { return s->isStandalone(); });
  }
  static int hasInternalSubset(void* c) {
    return Call(c, 0, [](saxxml* s) { return s->hasInternalSubset(); });
  }
  static int hasExternalSubset(void* c) {
    return Call(c, 0, [](saxxml* s) { return s->hasExternalSubset(); });
  }
  static void internalSubset(void* c, const xmlChar* name, const xmlChar* ext, const xmlChar* sys) {
    Do(c, [&](saxxml* s) { s->internalSubset(name, ext, sys); });
  }
  static void externalSubset(void* c, const xmlChar* name, const xmlChar* ext, const xmlChar* sys) {
    Do(c, [&](saxxml* s) { s->externalSubset(name, ext, sys); });
  }
  static xmlParserInputPtr resolveEntity(void* c, const xmlChar* pub, const xmlChar* sys) {
    return Call(c, xmlParserInputPtr{}, [&](saxxml* s) { return s->resolveEntity(pub, sys); });
  }
  static xmlEntityPtr getEntity(void* c, const xmlChar* name) {
    return Call(c, xmlEntityPtr{}, [&](saxxml* s) { return s->getEntity(name); });
  }
  static xmlEntityPtr getParameterEntity(void* c, const xmlChar* name) {
    return Call(c, xmlEntityPtr{}, [&](saxxml* s) { return s->getParameterEntity(name); });
  }
  static void entityDecl(void* c, const xmlChar* name, int type, const xmlChar* pub,
                         const xmlChar* sys, xmlChar* content) {
    Do(c, [&](saxxml* s) { s->entityDecl(name, type, pub, sys, content); });
  }
  static void attributeDecl(void* c, const xmlChar* elem, const xmlChar* fullname, int type,
                            int def, const xmlChar* value, xmlEnumerationPtr tree) {
    Do(c, [&](saxxml* s) { s->attributeDecl(elem, fullname, type, def, value, tree); });
    // The handler owns the enumeration libxml2 hands it.
    if (tree != nullptr) xmlFreeEnumeration(tree);
  }
  static void elementDecl(void* c, const xmlChar* name, int type, xmlElementContentPtr content) {
    Do(c, [&](saxxml* s) { s->elementDecl(name, type, content); });
  }
  static void notationDecl(void* c, const xmlChar* name, const xmlChar* pub, const xmlChar* sys) {
    Do(c, [&](saxxml* s) { s->notationDecl(name, pub, sys); });
  }
  static void unparsedEntityDecl(void* c, const xmlChar* name, const xmlChar* pub,
                                 const xmlChar* sys, const xmlChar* notation) {
    Do(c, [&](saxxml* s) { s->unparsedEntityDecl(name, pub, sys, notation); });
  }
  static void setDocumentLocator(void* c, xmlSAXLocatorPtr loc) {
    Do(c, [&](saxxml* s) { s->setDocumentLocator(loc); });
  }
  static void startDocument(void* c) {
    Do(c, [](saxxml* s) { s->startDocument(); });
  }
  static void endDocument(void* c) {
    Do(c, [](saxxml* s) { s->endDocument(); });
  }
  static void startElement(void* c, const xmlChar* name, const xmlChar** atts) {
    Do(c, [&](saxxml* s) { s->startElement(name, atts); });
  }
  static void endElement(void* c, const xmlChar* name) {
    Do(c, [&](saxxml* s) { s->endElement(name); });
  }
  // SAX2: the element's name and attribute pairs in the SAX1 form. Names without a prefix are
  // libxml2's own texts; values, prefixed names and namespace declarations are copied, each with
  // a NUL, into one buffer sized before the first copy.
  static void startElementNs(void* c, const xmlChar* local, const xmlChar* prefix, const xmlChar*,
                             int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                             int nb_defaulted, const xmlChar** attributes) {
    Do(c, [&](saxxml* s) {
      const int own = nb_attributes - nb_defaulted;  // defaulted attributes come last
      auto size = [](const xmlChar* p) { return p != nullptr ? std::strlen(reinterpret_cast<const char*>(p)) : 0; };
      size_t need = prefix != nullptr ? size(prefix) + size(local) + 2 : 0;
      for (int i = 0; i < nb_namespaces; ++i) need += size(namespaces[2 * i]) + size(namespaces[2 * i + 1]) + 9;
      for (int i = 0; i < own; ++i) {
        const xmlChar** a = attributes + 5 * i;  // local name, prefix, URI, value start, value end
        need += (a[1] != nullptr ? size(a[1]) + size(a[0]) + 2 : 0) + static_cast<size_t>(a[4] - a[3]) + 1;
      }
      if (s->texts_.size() < need) s->texts_.resize(need + need / 2);
      char* out = s->texts_.data();
      auto put = [&out](std::initializer_list<std::string_view> parts) {
        const xmlChar* text = reinterpret_cast<const xmlChar*>(out);
        for (std::string_view part : parts) out = std::copy(part.begin(), part.end(), out);
        *out++ = '\0';
        return text;
      };
      auto str = [](const xmlChar* p) {
        return p != nullptr ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view();
      };
      auto name = [&](const xmlChar* pre, const xmlChar* n) { return pre != nullptr ? put({str(pre), ":", str(n)}) : n; };
      const xmlChar* element = name(prefix, local);
      std::vector<const xmlChar*>& atts = s->atts_;
      atts.clear();
      for (int i = 0; i < nb_namespaces; ++i) {
        const xmlChar* pre = namespaces[2 * i];
        atts.push_back(pre != nullptr ? put({"xmlns:", str(pre)}) : reinterpret_cast<const xmlChar*>("xmlns"));
        atts.push_back(put({str(namespaces[2 * i + 1])}));
      }
      for (int i = 0; i < own; ++i) {
        const xmlChar** a = attributes + 5 * i;
        atts.push_back(name(a[1], a[0]));
        atts.push_back(put({std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]))}));
      }
      atts.push_back(nullptr);
      s->startElement(element, atts.size() > 1 ? atts.data() : nullptr);
    });
  }
  static void endElementNs(void* c, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
    Do(c, [&](saxxml* s) {
      if (prefix == nullptr) return s->endElement(local);
      std::string name = std::string(reinterpret_cast<const char*>(prefix)) + ":" + reinterpret_cast<const char*>(local);
      s->endElement(reinterpret_cast<const xmlChar*>(name.c_str()));
    });
  }
  static void characters(void* c, const xmlChar* ch, int len) {
    Do(c, [&](saxxml* s) { s->characters(ch, len); });
  }
  static void reference(void* c, const xmlChar* name) {
    Do(c, [&](saxxml* s) { s->reference(name); });
  }
  static void ignorableWhitespace(void* c, const xmlChar* ch, int len) {
    Do(c, [&](saxxml* s) { s->ignorableWhitespace(ch, len); });
  }
  static void processingInstruction(void* c, const xmlChar* target, const xmlChar* data) {
    Do(c, [&](saxxml* s) { s->processingInstruction(target, data); });
  }
  static void cdataBlock(void* c, const xmlChar* value, int len) {
    Do(c, [&](saxxml* s) { s->cdataBlock(value, len); });
  }
  static void comment(void* c, const xmlChar* value) {
    Do(c, [&](saxxml* s) { s->comment(value); });
  }
  static void warning(void* c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Message(c, &saxxml::warning, format, ap);
    va_end(ap);
  }
  static void error(void* c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Message(c, &saxxml::error, format, ap);
    va_end(ap);
  }
  static void fatalError(void* c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Message(c, &saxxml::fatalError, format, ap);
    va_end(ap);
  }

  // The SAX1 table (initialized = 1): libxml2 reports elements through startElement with plain
  // names and attribute pairs.
  static xmlSAXHandler Table() {
    xmlSAXHandler h{};
    h.internalSubset = internalSubset;
    h.isStandalone = isStandalone;
    h.hasInternalSubset = hasInternalSubset;
    h.hasExternalSubset = hasExternalSubset;
    h.resolveEntity = resolveEntity;
    h.getEntity = getEntity;
    h.entityDecl = entityDecl;
    h.notationDecl = notationDecl;
    h.attributeDecl = attributeDecl;
    h.elementDecl = elementDecl;
    h.unparsedEntityDecl = unparsedEntityDecl;
    h.setDocumentLocator = setDocumentLocator;
    h.startDocument = startDocument;
    h.endDocument = endDocument;
    h.startElement = startElement;
    h.endElement = endElement;
    h.reference = reference;
    h.characters = characters;
    h.ignorableWhitespace = ignorableWhitespace;
    h.processingInstruction = processingInstruction;
    h.comment = comment;
    h.warning = warning;
    h.error = error;
    h.fatalError = fatalError;
    h.getParameterEntity = getParameterEntity;
    h.cdataBlock = cdataBlock;
    h.externalSubset = externalSubset;
    h.initialized = 1;
    return h;
  }
  // The SAX2 table: the same with the element events of SAX2.
  static xmlSAXHandler Table2() {
    xmlSAXHandler h = Table();
    h.startElement = nullptr;
    h.endElement = nullptr;
    h.startElementNs = startElementNs;
    h.endElementNs = endElementNs;
    h.initialized = XML_SAX2_MAGIC;
    return h;
  }
};

namespace {

int ReadFd(void* context, char* buffer, int length) {
  ssize_t n = ::read(*static_cast<int*>(context), buffer, static_cast<size_t>(length));
  return n < 0 ? -1 : static_cast<int>(n);
}

int CloseFd(void* context) {
  int* fd = static_cast<int*>(context);
  int result = ::close(*fd);
  *fd = -1;
  return result;
}

xmlSAXHandler& Handlers(bool sax2) {
  static xmlSAXHandler sax1 = SaxxmlEvents::Table();
  static xmlSAXHandler sax2_table = SaxxmlEvents::Table2();
  return sax2 ? sax2_table : sax1;
}

}  // namespace

int saxxml::StartParser(const char* file) {
  if (file == nullptr) return -1;
  // The file is opened here so that its name is a plain path, never a URL.
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  xmlParserCtxtPtr ctxt =
      xmlCreateIOParserCtxt(&Handlers(sax2_), this, ReadFd, CloseFd, &fd, XML_CHAR_ENCODING_NONE);
  if (ctxt == nullptr) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return Run(ctxt);
}

int saxxml::Run(xmlParserCtxtPtr ctxt) {
  xmlCtxtUseOptions(ctxt, XmlReadOptions() & ~XML_PARSE_NOBLANKS);
  // Attribute values reach startElement as written ("a&amp;b" as "a&b", not as the "a&#38;b"
  // libxml2 keeps for tree builders). Only character references and the predefined entities are
  // replaced: getEntity finds no other entity, so nothing is expanded or loaded.
  ctxt->replaceEntities = 1;
  failure_ = nullptr;
  parser_ = ctxt;
  // Messages libxml2 gives without its parser context (input decoding, for one) come to the
  // error operation too, not to the thread's handler.
  xmlGenericErrorFunc prev = xmlGenericError;
  void* prev_context = xmlGenericErrorContext;
  xmlSetGenericErrorFunc(this, SaxxmlEvents::error);
  xmlParseDocument(ctxt);
  xmlSetGenericErrorFunc(prev_context, prev);
  parser_ = nullptr;
  int result = ctxt->wellFormed ? 0 : (ctxt->errNo != 0 ? ctxt->errNo : -1);
  if (ctxt->myDoc != nullptr) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
  return result;
}

// ---- Documents held in memory ----
int saxxml::StartParserBuffer(const char* data, size_t size) {
  if (data == nullptr || size > static_cast<size_t>(INT_MAX)) return -1;
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data, static_cast<int>(size));
  if (ctxt == nullptr) return -1;
  // The context comes with libxml2's default handler: ours takes its place, with the object as
  // the context of every event.
  if (ctxt->sax != nullptr) xmlFree(ctxt->sax);
  ctxt->sax = static_cast<xmlSAXHandlerPtr>(xmlMalloc(sizeof(xmlSAXHandler)));
  if (ctxt->sax == nullptr) {
    xmlFreeParserCtxt(ctxt);
    return -1;
  }
  *ctxt->sax = Handlers(sax2_);
  ctxt->userData = this;
  return Run(ctxt);
}

long saxxml::CurrentLine() const {
  return parser_ != nullptr && parser_->input != nullptr ? static_cast<long>(parser_->input->line) : 0;
}
// ----

}  // namespace vcommon
